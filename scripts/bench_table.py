#!/usr/bin/env python3
"""Prints the goal table of scripts/bench.sh from its result folder.

Usage: bench_table.py RESULTS_DIR

RESULTS_DIR holds round-<r>/ folders, each with the JSON output of every
benchmark executable (<exe>.json, <exe>-mt.json for the many-thread pass,
scale_bench-<keys>.json for each store size) and process.json (the host process
timing). Each row is computed per round; the table shows the median over the
rounds and, with more than one round, the spread (lowest..highest). A row whose
median misses its goal is marked MISSED; a row whose figures are missing is
marked n/a (the benchmark did not run or failed).
"""
import glob
import json
import os
import statistics
import sys

UNIT_NS = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}


def load_round(folder):
    """name -> benchmark record, and scale size -> {name -> record}."""
    plain, scale = {}, {}
    for path in sorted(glob.glob(os.path.join(folder, "*.json"))):
        base = os.path.basename(path)[:-5]
        if base == "process":
            continue
        try:
            with open(path) as f:
                data = json.load(f)
        except (OSError, ValueError):
            continue
        target = plain
        if base.startswith("scale_bench-"):
            target = scale.setdefault(int(base.split("-")[1]), {})
        slices = {}
        for b in data.get("benchmarks", []):
            if b.get("error_occurred"):
                continue
            name = b["name"]
            if target is not plain:
                name = name.split("/iterations:")[0]
                if "ns_per_key" in b:
                    b["ns_per_key"] *= 1e9  # the counter is a rate inverted: seconds per key
                if "/slice:" in name:
                    slices.setdefault(name.split("/slice:")[0], []).append(b)
                    continue
            target[name] = b
        # A pass taken in slices of equal length: its figures are the slices' mean.
        for name, parts in slices.items():
            b = dict(parts[0])
            for field in ("real_time", "cpu_time", "ns_per_key"):
                if field in b:
                    b[field] = sum(p[field] for p in parts) / len(parts)
            target[name] = b
    process = None
    try:
        with open(os.path.join(folder, "process.json")) as f:
            process = json.load(f)
    except (OSError, ValueError):
        pass
    return plain, scale, process


def ns(b):
    return b["real_time"] * UNIT_NS[b.get("time_unit", "ns")]


def get(d, name, field=None):
    b = d.get(name)
    if b is None:
        return None
    if field is None:
        return ns(b)
    return b.get(field)


def by_base(d, base):
    """The record whose name is base with any /iterations:, /real_time suffix."""
    for name, b in d.items():
        if name.split("/")[0] == base:
            return b
    return None


def ratio(a, b):
    if a is None or b in (None, 0):
        return None
    return a / b


def many_threads(plain):
    counts = [int(n.rsplit(":", 1)[1]) for n in plain if n.startswith("ValueCached/real_time/threads:")]
    counts = [c for c in counts if c > 1]
    return max(counts) if counts else None


SIZES = [1000, 100000, 1000000]


def rows_for(plain, scale, process):
    """(label, value, goal text, goal test) for one round."""
    rows = []
    t = many_threads(plain)
    ips = "items_per_second"

    def hit(threads, other):
        return ratio(get(plain, "ValueCached/real_time/threads:%d" % threads, ips),
                     get(plain, "%s/real_time/threads:%d" % (other, threads), ips))

    rows.append(("value hit, 1 thread: throughput / bare unordered_map find", hit(1, "BareMapHit"),
                 ">= 0.80", lambda v: v >= 0.8))
    rows.append(("value hit, 1 thread: throughput / shared_mutex map", hit(1, "SharedMutexMapHit"),
                 ">= 1.00", lambda v: v >= 1.0))
    if t:
        rows.append(("value hit, %d threads: throughput / bare unordered_map find" % t, hit(t, "BareMapHit"),
                     ">= 0.55", lambda v: v >= 0.55))
        rows.append(("value hit, %d threads: throughput / shared_mutex map" % t, hit(t, "SharedMutexMapHit"),
                     ">= 1.00", lambda v: v >= 1.0))
    rows.append(("XOR encrypt of 32 bytes, ns", get(plain, "XorEncrypt/32"), "<= 100", lambda v: v <= 100))
    dec = get(plain, "XorDecrypt/4096", "bytes_per_second")
    rows.append(("XOR decrypt of 4 KiB, MB/s", dec / 1e6 if dec else None, ">= 600", lambda v: v >= 600))
    p99 = get(plain, "WorkerHandOff/iterations:3000/real_time", "p99_us")
    rows.append(("queued write hand-off p99, us", p99, "<= 100", lambda v: v <= 100))
    # The machine's own floor: a bare condition-variable worker doing the same
    # work, woken the same way.
    rows.append(("queued write hand-off p99: bare condition_variable worker, us",
                 get(plain, "CondvarWorkerHandOff/iterations:3000/real_time", "p99_us"), "-", None))

    def s(n, name, field="ns_per_key"):
        return get(scale.get(n, {}), name, field)

    for n in SIZES:
        if n not in scale:
            continue
        parts = [s(n, x) for x in ("Raw/select", "Crypt/encryptKey", "Crypt/decryptValue")]
        base = None if None in parts else sum(parts)
        rows.append(("flushRead, %s keys / (raw select + key encryption + value decryption)" % format(n, ","),
                     ratio(s(n, "Lib/flushRead"), base), "<= 1.10", lambda v: v <= 1.1))
    for n in SIZES:
        if n not in scale:
            continue
        # Where a flushRead's time goes beyond the crypt: the store module's read
        # against the raw select, and what the library adds around the module.
        sdk, lib, raw = s(n, "Sdk/read"), s(n, "Lib/flushRead"), s(n, "Raw/select")
        crypt = [s(n, "Crypt/encryptKey"), s(n, "Crypt/decryptValue")]
        road, road_map = s(n, "Raw/road"), s(n, "Raw/road_map")
        # The parts in one loop cost more than alone (each evicts the others from
        # the processor's caches); the loop that also keeps what it read in a bare
        # map does flushRead's work with standard parts.
        if None not in (road, raw) and None not in crypt:
            rows.append(("flushRead, %s keys: raw road (the three in one loop) / the three alone" % format(n, ","),
                         ratio(road, raw + sum(crypt)), "-", None))
        rows.append(("flushRead, %s keys / raw road keeping its values in a bare unordered_map" % format(n, ","),
                     ratio(lib, road_map), "-", None))
        if None not in (sdk, raw):
            rows.append(("flushRead, %s keys: store module's read - raw select, ns" % format(n, ","), sdk - raw, "-",
                         None))
        if None not in (sdk, lib) and None not in crypt:
            rows.append(("flushRead, %s keys: library's own part (- module read - crypt), ns" % format(n, ","),
                         lib - sdk - sum(crypt), "-", None))
    for n in SIZES:
        if n not in scale:
            continue
        rows.append(("value hit, %s cached keys: throughput / bare unordered_map of the same entries" % format(n, ","),
                     ratio(s(n, "Bare/map_hit"), s(n, "Lib/value_hit")), ">= 0.80", lambda v: v >= 0.8))
    for n in SIZES:
        if n not in scale:
            continue
        rows.append(("tableKeys, %s keys / raw SELECT key into the same list" % format(n, ","),
                     ratio(s(n, "Lib/tableKeys"), s(n, "Raw/tableKeys")), "<= 2.00", lambda v: v <= 2.0))
    first = min(scale) if scale else None
    # e2e_bench, whose durable pairs fail rather than report when the library
    # side syncs less than the raw side.
    batch = [ns(b) if b else None for b in (by_base(plain, "Lib_batchWrite10k"), by_base(plain, "Raw_batchWrite10k"),
                                            by_base(plain, "Crypt_encrypt10k"))]
    base = None if None in batch[1:] else sum(batch[1:])
    rows.append(("batchWrite of 10,000 keys / (raw transaction + encryption)", ratio(batch[0], base), "<= 1.30",
                 lambda v: v <= 1.3))
    if process:
        # Both timed from spawn to reap (scripts/time_processes.py), on a
        # 1,000-key store; the spawn of `true` is what starting any program costs.
        rows.append(("'vccbs get' process / 'sqlite3' process, the same select, spawn to reap (1,000 keys)",
                     ratio(process.get("lib_ms"), process.get("raw_ms")), "<= 1.30", lambda v: v <= 1.3))
        rows.append(("'vccbs get' process / 'sqlite3' process, processor time (user + system)",
                     ratio(process.get("lib_cpu_ms"), process.get("raw_cpu_ms")), "-", None))
        for label, field in (("'vccbs get' process, spawn to reap, ms", "lib_ms"),
                             ("'sqlite3' process, spawn to reap, ms", "raw_ms"),
                             ("'true' process (the spawn alone), ms", "spawn_ms")):
            rows.append((label, process.get(field), "-", None))
    mem = {}
    for n in SIZES:
        lib = get(plain, "CacheBytesPerEntry/%d/iterations:1" % n, "bytes_per_entry")
        bare = get(plain, "BareMapBytesPerEntry/%d/iterations:1" % n, "bytes_per_entry")
        mem[n] = lib
        rows.append(("cache bytes per entry, %s entries / bare unordered_map<string, string>" % format(n, ","),
                     ratio(lib, bare), "< 1.00", lambda v: v < 1.0))
    # Scale: the per-key figure at each size against the figure at 1,000.
    if first is not None:
        # Per-operation figures (a hit, a read) are compared with their bare
        # and raw sides above; the per-key figures must stay flat.
        for label, name, field, flat in (("value hit, ns", "Lib/value_hit", "ns_per_key", False),
                                         ("flushRead, ns", "Lib/flushRead", "ns_per_key", False),
                                         ("tableKeys, ns per key", "Lib/tableKeys", "ns_per_key", True),
                                         ("database bytes per key", "Lib/tableKeys", "db_bytes_per_key", True)):
            base = s(first, name, field) if flat else None
            for n in SIZES:
                if n not in scale:
                    continue
                v = s(n, name, field)
                rows.append(("scale %s keys: %s" % (format(n, ","), label), v,
                             "<= 2x the 1,000 figure" if base else "-",
                             (lambda v, b=base: v <= 2 * b) if base else None))
        for n in SIZES:
            rows.append(("scale %s entries: cache bytes per entry" % format(n, ","), mem[n],
                         "<= 2x the 1,000 figure", (lambda v, b=mem[1000]: b is not None and v <= 2 * b)))
    return rows


def fmt(v):
    if v is None:
        return "n/a"
    if abs(v) >= 100:
        return "%.0f" % v
    if abs(v) >= 10:
        return "%.1f" % v
    return "%.2f" % v


def main():
    results = sys.argv[1]
    rounds = sorted(glob.glob(os.path.join(results, "round-*")))
    per_round = [rows_for(*load_round(r)) for r in rounds]
    if not per_round:
        print("no results in %s" % results)
        return 1
    labels = [r[0] for r in per_round[0]]
    table = []
    missed = 0
    for i, label in enumerate(labels):
        values = [pr[i][1] for pr in per_round if i < len(pr) and pr[i][0] == label and pr[i][1] is not None]
        goal, test = per_round[0][i][2], per_round[0][i][3]
        if not values:
            table.append((label, "n/a", "", goal, "n/a"))
            continue
        med = statistics.median(values)
        spread = "%s..%s" % (fmt(min(values)), fmt(max(values))) if len(values) > 1 else ""
        mark = ""
        if test is not None and not test(med):
            mark = "MISSED"
            missed += 1
        table.append((label, fmt(med), spread, goal, mark))
    heads = ("row", "median" if len(rounds) > 1 else "figure", "spread", "goal", "")
    widths = [max(len(str(r[c])) for r in table + [heads]) for c in range(5)]
    line = lambda r: "  ".join(str(r[c]).ljust(widths[c]) if c == 0 else str(r[c]).rjust(widths[c])
                               for c in range(5)).rstrip()
    print(line(heads))
    print("  ".join("-" * w for w in widths))
    for r in table:
        print(line(r))
    print("\n%d round(s); %d row(s) miss their goal" % (len(rounds), missed))
    return 0


if __name__ == "__main__":
    sys.exit(main())
