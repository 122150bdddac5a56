#!/usr/bin/env python3
"""The counters a statistics cycle should publish for a /proc tree, given the
tree the previous cycle read, worked out here independently of the C++
readers: `expectedCounters.py BEFORE AFTER INTERVAL CLOCK_TICKS` prints one
"name value" line per counter."""
import sys


def lines(root, name):
    with open(f"{root}/{name}") as f:
        return f.read().splitlines()


def cpu(root):
    fields = {}
    cpus = 0
    for line in lines(root, "stat"):
        words = line.split()
        if words[0] == "cpu":
            fields["cpu"] = [int(w) for w in words[1:8]]
        elif words[0].startswith("cpu"):
            cpus += 1
        elif words[0] in ("ctxt", "processes"):
            fields[words[0]] = int(words[1])
    return fields, max(cpus, 1)


def vm(root):
    values = dict(line.split()[:2] for line in lines(root, "vmstat"))
    return int(values["pgfault"]) + int(values["pgmajfault"])


def meminfo(root):
    values = {}
    for line in lines(root, "meminfo"):
        key, rest = line.split(":", 1)
        values[key] = int(rest.split()[0])
    return values


def network(root):
    sums = [0] * 4  # received bytes, packets, sent bytes, packets
    for line in lines(root, "net/dev")[2:]:
        name, rest = line.split(":", 1)
        if name.strip().startswith("lo"):
            continue
        words = [int(w) for w in rest.split()]
        for i, column in enumerate((0, 1, 8, 9)):
            sums[i] += words[column]
    return sums


def disks(root):
    sums = [0] * 4  # reads, sectors read, writes, sectors written
    for line in lines(root, "diskstats"):
        words = line.split()
        name = words[2]
        if len(name) == 3 and name[:2] in ("sd", "hd") and "a" <= name[2] <= "p":
            for i, column in enumerate((3, 5, 7, 9)):
                sums[i] += int(words[column])
    return sums


def main():
    before, after, interval, ticks = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
    out = {}
    (c0, _), (c1, cpus) = cpu(before), cpu(after)
    d = [b - a for a, b in zip(c0["cpu"], c1["cpu"])]
    user, nice, system, irq, softirq = d[0], d[1], d[2], d[5], d[6]
    total_ticks = cpus * ticks * interval
    out["OverallCpuUsage"] = int((system + user + nice + irq + softirq) / total_ticks * 100)
    out["UserCpuUsage"] = int((user + nice) / total_ticks * 100)
    out["PrivilegedCpuUsage"] = int((system + irq + softirq) / total_ticks * 100)
    out["ContextSwitchRate"] = int((c1["ctxt"] - c0["ctxt"]) / interval)
    out["ProcessHandles"] = int((c1["processes"] - c0["processes"]) / interval)
    out["PageFaultRate"] = int((vm(after) - vm(before)) / interval)
    m = meminfo(after)
    out["PhyMemUsage"] = m["MemTotal"] - m["MemFree"]
    out["VirMemUsage"] = m["VmallocUsed"]
    out["MemoryBuffers"] = m["Buffers"]
    out["MemoryCached"] = m["Cached"]
    n0, n1 = network(before), network(after)
    for i, name in enumerate(("NetworkRecvBytesRate", "NetworkPacketsRecvRate",
                              "NetworkSentBytesRate", "NetworkPacketsSentRate")):
        out[name] = int((n1[i] - n0[i]) / interval)
    k0, k1 = disks(before), disks(after)
    for i, name in enumerate(("DiskReads", "DiskReadSectors", "DiskWrites", "DiskWriteSectors")):
        out[name] = int((k1[i] - k0[i]) / interval)
    out["CpuCount"] = cpus
    for name in sorted(out):
        print(name, out[name])


main()
