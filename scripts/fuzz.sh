#!/bin/sh
# Builds the fuzz targets (clang, libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer) in build-fuzz/ and runs each one for SECONDS
# (default 120) on its seeds: fuzz/corpus/NAME/ (hand-made seeds and the
# inputs of past findings, which every run replays first) and the test bed's
# recorded tool and registry output. What a run adds to the corpus stays in
# build-fuzz/corpus/NAME/ for the next run. Fails when any target finds a
# crash, a hang, a leak or a broken property; the input is kept as
# build-fuzz/findings/NAME-crash-... (replay: build-fuzz/fuzz/fuzz_NAME FILE).
#
#   scripts/fuzz.sh [SECONDS [NAME...]]
#
# FUZZ_MAX_LEN sets the largest input tried (libFuzzer's own choice if unset).
set -eu
cd "$(dirname "$0")/.."

seconds=${1:-120}
[ $# -gt 0 ] && shift
targets=${*:-"server_answers state_files apt_output dnf_output dependencies os_release
              host_output uuid time image_reference registry_answers cache_views rpm_query
              dpkg_query apt_config package_locks needs_restarting planned_removals"}
build=build-fuzz
samples=tests/testbed/samples

cmake -S . -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DHALVANE_FUZZ=ON -DHALVANE_TESTS=OFF -DHALVANE_BENCHMARKS=OFF >/dev/null
cmake --build "$build" -j "${FUZZ_JOBS:-6}" --target fuzz_targets >/dev/null

# Copies sample files into SEEDDIR, named after their folder and file.
copy_samples() { # SEEDDIR FILE...
    dir=$1; shift
    for f in "$@"; do cp "$f" "$dir/$(basename "$(dirname "$f")")-$(basename "$f")"; done
}

# Recorded output of the real tools, as extra seeds.
add_samples() { # NAME SEEDDIR
    case "$1" in
    apt_output) copy_samples "$2" "$samples"/apt*/apt-list-upgradable*.stdout ;;
    dnf_output) copy_samples "$2" "$samples"/dnf/dnf-check-update*.stdout ;;
    dependencies)
        # First line: the package asked for; then the dry run's output.
        for f in "$samples"/apt*/apt-get-dry-run-*.stdout "$samples"/dnf/dnf-install-dry-*.stdout; do
            pkg=${f##*-}; pkg=${pkg%.stdout}
            { echo "$pkg"; cat "$f"; } >"$2/$(basename "$(dirname "$f")")-$(basename "$f")"
        done ;;
    registry_answers) copy_samples "$2" "$samples"/docker/*.json "$samples"/docker/reg-*.body ;;
    rpm_query)
        # First byte: the number of fields a row has (here 1, as the samples ask).
        for f in "$samples"/dnf/rpm-q-*.stdout; do
            { printf '\000'; cat "$f"; } >"$2/$(basename "$(dirname "$f")")-$(basename "$f")"
        done ;;
    planned_removals)
        copy_samples "$2" "$samples"/apt*/apt-get-dry-run-*.stdout \
            "$samples"/apt/apt-get-install-*.stdout "$samples"/dnf/dnf-install-dry-*.stdout ;;
    esac
}

mkdir -p "$build/findings"
failed=""
for name in $targets; do
    work="$build/corpus/$name"
    seeds="$build/seeds/$name"
    rm -rf "$seeds"
    mkdir -p "$work" "$seeds"
    add_samples "$name" "$seeds"
    log="$build/findings/$name.log"
    set -- -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
           -artifact_prefix="$build/findings/$name-"
    [ -n "${FUZZ_MAX_LEN:-}" ] && set -- "$@" -max_len="$FUZZ_MAX_LEN"
    if UBSAN_OPTIONS=print_stacktrace=1 "$build/fuzz/fuzz_$name" "$@" \
            "$work" "fuzz/corpus/$name" "$seeds" >"$log" 2>&1; then
        runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
        echo "fuzz $name: ${runs:-?} inputs in ${seconds}s, no findings"
        if [ "$seconds" -ge 60 ]; then
            # Keep only the inputs that add coverage, so that short runs stay short.
            rm -rf "$work.min" && mkdir "$work.min"
            "$build/fuzz/fuzz_$name" -merge=1 "$work.min" "$work" >"$log.merge" 2>&1 &&
                rm -rf "$work" && mv "$work.min" "$work"
        fi
    else
        echo "fuzz $name: FINDING, see $log" >&2
        grep -E "ERROR|SUMMARY|property does not hold|Test unit written" "$log" | head -n 5 >&2 || true
        failed="$failed $name"
    fi
done
[ -z "$failed" ] || { echo "fuzz: findings in$failed" >&2; exit 1; }
