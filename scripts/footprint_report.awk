# The footprint table from the samples of scripts/footprint.sh: one row per
# process and sample with the fields
#   1 time, 2 who (agent, baseline or floor), 3 phase (idle, scan, after),
#   4 check-ins begun, 5 check-ins done, 6 VmRSS, 7 RssAnon, 8 VmHWM (KiB),
#   9 context switches, 10 CPU time (ns), 11 threads.
# The timings of the local commands come in as variables (microseconds).

# A row lies in gap k when check-in k is done and k + 1 not yet begun; the
# gap is complete once a later row shows k + 1 begun.
{
    w = $2
    if ($4 > begun[w]) begun[w] = $4
    if ($11 > threads[w]) threads[w] = $11
    hwm[w, $3] = $8
    if ($4 != $5 || $5 < 1) next
    key = w SUBSEP $5
    if (!(key in phaseOf)) { phaseOf[key] = $3; firstCtxt[key] = $9; firstCPU[key] = $10 }
    lastCtxt[key] = $9
    if ($7 > anon[w, $3]) anon[w, $3] = $7
    if ($6 > rss[w, $3]) rss[w, $3] = $6
}
END {
    for (key in phaseOf) {
        split(key, part, SUBSEP); w = part[1]; k = part[2] + 0
        if (phaseOf[key] != "idle" || begun[w] <= k) continue
        wake[w] += lastCtxt[key] - firstCtxt[key]; gaps[w]++
        if (k > lastGap[w]) lastGap[w] = k
    }
    # Own CPU per cycle: from the start of gap 1 to the start of the last idle gap.
    for (w in lastGap) cpu[w] = (firstCPU[w, lastGap[w]] - firstCPU[w, 1]) / (lastGap[w] - 1) / 1e6

    a = "agent"; b = "baseline"
    printf "\n%-44s %12s %12s %8s   %s\n", "", "agent", "baseline", "ratio", "goal"
    row("RssAnon between check-ins (KiB)", anon[a, "idle"], anon[b, "idle"],
        "<= 2048 KiB and <= 0.2 x baseline: " \
        verdict(anon[a, "idle"] <= 2048 && anon[a, "idle"] <= 0.2 * anon[b, "idle"]))
    row("VmRSS between check-ins (KiB)", rss[a, "idle"], rss[b, "idle"],
        "<= 14336 KiB: " verdict(rss[a, "idle"] <= 14336))
    row(sprintf("wake-ups per gap (%d / %d gaps)", gaps[a], gaps[b]), wake[a] / gaps[a],
        wake[b] / gaps[b], "0: " verdict(wake[a] == 0))
    # The floor runs the same three commands and request with nothing else: the
    # CPU time that no agent's own gets below.
    f = cpu["floor"]
    row("own CPU per check-in cycle (ms)", cpu[a], cpu[b],
        sprintf("<= 1.5 x the floor's (%s x, metrics commands not counted): %s",
                (f > 0 ? sprintf("%.2f", cpu[a] / f) : "-"), verdict(f > 0 && cpu[a] <= 1.5 * f)))
    row("  the floor: the same work, nothing else", f, cpu[b], "")
    row("threads (most seen)", threads[a], threads[b], "")
    printf "\nagent only\n"
    printf "%-44s %12d\n", "VmHWM before the scan (KiB)", hwm[a, "idle"]
    printf "%-44s %12d\n", sprintf("VmHWM after scanning %d updates (KiB)", updates), hwm[a, "after"]
    printf "%-44s %12d\n", "RssAnon between check-ins after it (KiB)", anon[a, "after"]
    printf "%-44s %12d\n", "VmRSS between check-ins after it (KiB)", rss[a, "after"]
    printf "%-44s %12.2f\n", "-status wall, no scan cache (ms)", status_no_cache / 1e3
    printf "%-44s %12.2f\n", "-status wall, cache of 100 updates (ms)", status_small_cache / 1e3
    printf "%-44s %12.2f   <= 4 x without a cache (%.2f x): %s\n",
        sprintf("-status wall, cache of %d updates (ms)", updates), status_cache / 1e3,
        times(status_cache, status_no_cache), verdict(status_cache <= 4 * status_no_cache)
    printf "%-44s %12.2f   <= 6 x -status without a cache (%.2f x): %s\n",
        "-list-updates -export json, same cache (ms)", export_cache / 1e3,
        times(export_cache, status_no_cache), verdict(export_cache <= 6 * status_no_cache)
    printf "%-44s %12.2f\n", "/bin/true wall, measured the same way (ms)", exec_floor / 1e3
}
function verdict(ok) { return ok ? "met" : "MISSED" }
function times(x, y) { return y > 0 ? x / y : 0 }
function row(label, x, y, goal) {
    printf "%-44s %12s %12s %8s   %s\n", label, fmt(x), fmt(y), (y > 0 ? sprintf("%.2f", x / y) : "-"), goal
}
function fmt(v) { return v == int(v) ? sprintf("%d", v) : sprintf("%.3f", v) }
