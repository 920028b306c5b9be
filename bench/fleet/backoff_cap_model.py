#!/usr/bin/env python3
"""The model the backoff's cap was chosen with (src/service/checkin_backoff.h).

A fleet of AGENTS checking in every INTERVAL seconds (plus the loop's 0-30 s
jitter) meets a 30-minute outage; after the n-th failure in a row an agent
waits a whole number of seconds drawn from [base, min(cap, base * 2^n)]
(base: the interval, at least 30 s), then the jitter. For each candidate cap
it prints the goals' figures after the outage: the first minute's check-ins
in normal minutes (goal <= 1.5), the busiest second of the first ten minutes
in steady peak seconds (<= 3), when a minute first brings 90 % of a normal
minute (<= 10 min), when half and when all agents are back (all: <= 10 min),
and the tries during the outage in normal minutes (the load on a server that
is down). The work of a pass is left out; bench/fleet/fleet_simulation.cpp
measures the real agent.

    bench/fleet/backoff_cap_model.py [AGENTS [INTERVAL]]
"""
import bisect
import heapq
import random
import sys

MINUTE = 60.0
HOUR = 3600.0


def jitter(rnd):
    return rnd.randint(0, 29) + rnd.random()


def run(agents, interval, cap, outage=1800.0, outage_at=1200.0, after=2 * HOUR, seed=1):
    rnd = random.Random(seed)
    base = max(interval, 30)
    cap = max(base, cap)
    end = outage_at + outage
    queue = [(jitter(rnd), agent, 0) for agent in range(agents)]
    heapq.heapify(queue)
    arrivals, tries = [], 0
    while queue:
        t, agent, failures = heapq.heappop(queue)
        if t > end + after:
            break
        if outage_at <= t < end:
            tries += 1
            failures += 1
            ceiling = base
            for _ in range(failures):
                if ceiling >= cap:
                    break
                ceiling *= 2
            wait = rnd.randint(base, min(ceiling, cap)) + rnd.random()
            heapq.heappush(queue, (t + wait + jitter(rnd), agent, failures))
        else:
            arrivals.append((t, agent))
            heapq.heappush(queue, (t + interval + rnd.random() + jitter(rnd), agent, 0))

    steady = [t for t, _ in arrivals if 300 <= t < outage_at]
    normal_minute = len(steady) / (outage_at - 300) * MINUTE
    seconds = {}
    for t in steady:
        seconds[int(t)] = seconds.get(int(t), 0) + 1
    steady_peak = max(seconds.values())

    back = sorted(t - end for t, _ in arrivals if t >= end)
    first_minute = bisect.bisect_left(back, MINUTE) / normal_minute
    seconds = {}
    for t in back:
        if t < 10 * MINUTE:
            seconds[int(t)] = seconds.get(int(t), 0) + 1
    busiest = max(seconds.values()) / steady_peak
    ninety = next((s for s in range(60, int(after))
                   if bisect.bisect_left(back, s) - bisect.bisect_left(back, s - 60)
                   >= 0.9 * normal_minute), None)
    first_back = {}
    for t, agent in arrivals:
        if t >= end:
            first_back.setdefault(agent, t - end)
    returned = sorted(first_back.values())
    half = returned[(agents + 1) // 2 - 1]
    last = returned[-1] if len(returned) == agents else None
    return first_minute, busiest, ninety, half, last, tries / (outage / MINUTE) / normal_minute


def minutes(seconds):
    return "-" if seconds is None else f"{seconds / MINUTE:.1f}"


def main():
    agents = int(sys.argv[1]) if len(sys.argv) > 1 else 10000
    interval = int(sys.argv[2]) if len(sys.argv) > 2 else 60
    candidates = [("1 h (before)", HOUR)] + [
        (f"{k} x interval", min(HOUR, k * interval)) for k in (2, 3, 5, 8, 10, 15)]
    print(f"{agents} agents, interval {interval} s, 30 minutes of refused connections")
    print(f"{'cap':24} {'cap s':>6} {'1st min':>8} {'busiest s':>9} {'90% min':>8}"
          f" {'half min':>8} {'all min':>8} {'tries':>6}")
    for name, cap in candidates:
        first, busiest, ninety, half, last, tries = run(agents, interval, cap)
        print(f"{name:24} {max(cap, interval):6.0f} {first:8.2f} {busiest:9.2f} {minutes(ninety):>8}"
              f" {minutes(half):>8} {minutes(last):>8} {tries:6.2f}")


if __name__ == "__main__":
    main()
