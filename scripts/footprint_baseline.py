#!/usr/bin/python3
"""The check-in loop an administrator would write without the agent.

Every INTERVAL seconds it runs the same three metrics commands as the agent
(cat /proc/meminfo, the df listing, uptime -p), sends the same request
(GET /api/v1/agents/ID/commands with the metrics as a JSON body and the
bearer token) and reads the JSON answer. scripts/footprint.sh measures it
beside the agent. It logs "checking in" before and "checked in" after each
check-in on standard error.

Usage: footprint_baseline.py SERVER_URL AGENT_ID TOKEN INTERVAL
"""

import json
import subprocess
import sys
import time
import urllib.request

GB = 1 << 30
UNITS = {"K": 1 << 10, "M": 1 << 20, "G": 1 << 30}


def output(*command):
    return subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                          text=True, check=False).stdout


def size(text):
    unit = UNITS.get(text[-1:].upper(), 1)
    try:
        return float(text[:-1] if unit > 1 else text) * unit
    except ValueError:
        return 0


def metrics():
    memory = {}
    for line in output("cat", "/proc/meminfo").splitlines():
        fields = line.split()
        if len(fields) >= 2 and fields[0] in ("MemTotal:", "MemAvailable:"):
            memory[fields[0]] = int(fields[1]) * 1024
    total = memory.get("MemTotal:", 0)
    used = total - memory.get("MemAvailable:", 0)
    body = {"memory_percent": used / total * 100 if total else 0,
            "memory_used_gb": used / GB, "memory_total_gb": total / GB}
    listing = output("df", "-h", "--output=target,size,used,avail,pcent,source")
    for line in listing.splitlines()[1:]:
        fields = line.split()
        if len(fields) >= 6 and fields[0] == "/":
            body["disk_used_gb"] = size(fields[2]) / GB
            body["disk_total_gb"] = size(fields[1]) / GB
            body["disk_percent"] = float(fields[4].rstrip("%") or 0)
            break
    body["uptime"] = output("uptime", "-p").strip()
    body["version"] = "0.1.14"
    return body


def check_in(server, agent, token):
    request = urllib.request.Request(
        f"{server}/api/v1/agents/{agent}/commands", method="GET",
        data=json.dumps(metrics()).encode(),
        headers={"Content-Type": "application/json", "Authorization": f"Bearer {token}"})
    with urllib.request.urlopen(request, timeout=30) as response:
        return json.load(response).get("commands") or []


def main():
    server, agent, token, interval = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
    while True:
        print("checking in", file=sys.stderr, flush=True)
        try:
            commands = check_in(server, agent, token)
            print(f"checked in: {len(commands)} command(s)", file=sys.stderr, flush=True)
        except Exception as error:  # keep going, as the agent does
            print(f"check-in failed: {error}", file=sys.stderr, flush=True)
        time.sleep(interval)


if __name__ == "__main__":
    main()
