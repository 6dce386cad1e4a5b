#!/usr/bin/env python3
"""Where a committed transfer's time goes, stage by stage, in a testnet run.

    python3 bench/latency_split.py RUN_DIR

RUN_DIR holds the nodes' logs (node<i>.out, their standard output), written
with the "latency" module at debug, and transactions.tsv from bench_testnet
(ZYX_BENCH_TESTNET_SPLIT=1): per transaction its 16-digit name, when the
node took it in and when the client saw it committed (microseconds since
1970, -1 for never). Every time is of one machine's system clock.

A transaction is followed through the node that took it in: the own event
of that node that carried it into the first block, that event's arrival at
the last of the other nodes, and the frame, block and commit that took it
in at its creator; the client sees the commit through node 0's events.
"""
import glob
import os
import re
import sys

PAIR = re.compile(r'(\w+)=("(?:[^"\\]|\\.)*"|\S+)')


def parse(path):
    node = os.path.basename(path)[:-len(".out")]
    with open(path, errors="replace") as f:
        for line in f:
            if "module=latency" not in line:
                continue
            head, _, rest = line.partition("module=latency")
            msg = head[head.find("]") + 1:].strip()
            kv = {k: v.strip('"') for k, v in PAIR.findall(rest)}
            yield node, msg, kv


def pct(values, p):
    if not values:
        return float("nan")
    v = sorted(values)
    return v[min(len(v) - 1, int(round(p / 100.0 * (len(v) - 1))))]


# The steps of a block on the application, as the executor traces them.
BLOCK_STEPS = ("begin_us", "deliver_us", "answers_us", "save_us", "flush_us", "app_commit_us", "mempool_us",
               "state_us")
BLOCK_STEP_NAMES = {
    "begin_us": "BeginBlock",
    "deliver_us": "DeliverTx requests handed to the connection",
    "answers_us": "waiting for the DeliverTx answers and EndBlock",
    "save_us": "the answers saved",
    "flush_us": "the mempool's connection flushed",
    "app_commit_us": "Commit on the application",
    "mempool_us": "the mempool updated (its recheck sent)",
    "state_us": "the state saved",
    "total_us": "the whole block on the application",
}


def print_blocks(executed):
    """Where each block's time on the application went (blocks with transactions, every node)."""
    full = [(n, steps) for n, steps in executed if n > 0]
    if not full:
        return
    print(f"  the block on the application ({len(full)} blocks with transactions, every node; "
          f"transactions p50 {pct([n for n, _ in full], 50)}):")
    for key in BLOCK_STEPS + ("total_us",):
        vals = [steps[key] / 1000.0 for _, steps in full if key in steps]
        print(f"    {BLOCK_STEP_NAMES[key]:70s} {pct(vals, 50):9.1f} {pct(vals, 95):9.1f}")
    per_tx = [steps["answers_us"] / n for n, steps in full if "answers_us" in steps]
    print(f"    {'  the answers, us per transaction':70s} {pct(per_tx, 50):9.1f} {pct(per_tx, 95):9.1f}")


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: latency_split.py RUN_DIR")
    run = sys.argv[1]
    mempool = {}  # tx -> (node, at)
    own = {}  # tx -> [(node, event, round, at)]
    arrival = {}  # event -> {node: at}
    frame_of = {}  # (node, event) -> (height, rr, last_round, at, make_us)
    committed = {}  # (node, height) -> (at, apply_us, sign_us)
    executed = []  # per block and node: (transactions, {step: us})
    via = {}  # (node, event) -> the answer that brought it
    current = {}  # node -> the answer being taken in
    requests = {}  # answer id -> {stage: at}
    sigs = {}  # (node, height) -> (first over the trust count, all)
    for path in sorted(glob.glob(os.path.join(run, "node*.out"))):
        for node, msg, kv in parse(path):
            at = int(kv.get("at", "0"))
            if msg == "Transaction in the mempool":
                mempool.setdefault(kv["tx"], (node, at))
            elif msg == "Own event made":
                ev = kv["hash"]
                arrival.setdefault(ev, {})[node] = at
                for tx in filter(None, kv.get("txs", "").split(",")):
                    own.setdefault(tx, []).append((node, ev, int(kv["round"]), at))
            elif msg == "Peer event taken in":
                arrival.setdefault(kv["hash"], {}).setdefault(node, at)
                if node in current:
                    via.setdefault((node, kv["hash"]), current[node])
            elif msg in ("Request sent", "Request answered", "Answer queued", "Answer taken in"):
                stage = requests.setdefault(kv["id"], {})
                stage.setdefault(msg, at)
                if msg == "Request answered":
                    stage["answer_us"] = int(kv["answer_us"])
                if msg == "Answer taken in":
                    current[node] = kv["id"]
            elif msg == "Frame to block":
                f = (int(kv["height"]), int(kv["round_received"]), int(kv["last_round"]), at, int(kv["make_us"]))
                for ev in filter(None, kv.get("events", "").split(",")):
                    frame_of[(node, ev)] = f
            elif msg == "Block committed":
                committed.setdefault((node, int(kv["height"])), (at, int(kv["apply_us"]), int(kv["sign_us"])))
            elif msg == "Block executed":
                executed.append((int(kv["transactions"]),
                                 {k: int(kv[k]) for k in BLOCK_STEPS + ("total_us",) if k in kv}))
            elif msg == "Block signatures":
                key = (node, int(kv["height"]))
                first, last = sigs.get(key, (None, None))
                if first is None:
                    first = at
                if kv["signatures"] == kv["validators"] and last is None:
                    last = at
                sigs[key] = (first, last)
    nodes = sorted({n for n, _ in committed})

    names = [
        "submit -> in the mempool",
        "mempool -> in an own event (signed, inserted)",
        "own event -> known to all peers (gossip)",
        "known to all -> round decided, frame (rounds until fame)",
        "frame -> block made",
        "block made -> executed and committed",
        "committed -> visible to the client (node 0's events; it may commit first)",
    ]
    gossip_names = [
        "event made -> asked for by the last peer to take it in",
        "asked -> answer made (the answering node's core lock)",
        "answer made -> in the asking node's queue (transport)",
        "queued -> its core takes the answer in",
        "taken in -> the event inserted (events before it)",
    ]
    gossip = [[] for _ in gossip_names]
    stages = [[] for _ in names]
    signing = []
    totals, rounds_rr, rounds_top, to_trust, to_all, node0_to_client = [], [], [], [], [], []
    followed = skipped = 0
    with open(os.path.join(run, "transactions.tsv")) as f:
        for line in f:
            tx, submit, seen = line.split()
            submit, seen = int(submit), int(seen)
            if submit < 0 or seen < 0:
                continue
            best = None
            for node, ev, rc, at in own.get(tx, []):
                fr = frame_of.get((node, ev))
                if fr and (best is None or fr[0] < best[4][0]):
                    best = (node, ev, rc, at, fr)
            if best is None or tx not in mempool:
                skipped += 1
                continue
            node, ev, rc, made, (height, rr, top, frame_at, make_us) = best
            others = [(a, n) for n, a in arrival.get(ev, {}).items() if n != node]
            commit = committed.get((node, height))
            if len(others) < len(nodes) - 1 or commit is None:
                skipped += 1
                continue
            followed += 1
            known, slowest = max(others)
            commit_at, _, sign_us = commit
            applied = commit_at - sign_us
            points = [submit, mempool[tx][1], made, known, frame_at, frame_at + make_us, applied, seen]
            req = requests.get(via.get((slowest, ev), ""), {})
            if all(k in req for k in ("Request sent", "Request answered", "Answer queued", "Answer taken in")):
                g = [made, req["Request sent"], req["Request answered"] + req["answer_us"], req["Answer queued"],
                     req["Answer taken in"], known]
                for i in range(len(gossip_names)):
                    gossip[i].append((g[i + 1] - g[i]) / 1000.0)
            for i in range(len(names)):
                stages[i].append((points[i + 1] - points[i]) / 1000.0)
            totals.append((seen - submit) / 1000.0)
            rounds_rr.append(rr - rc)
            rounds_top.append(top - rc)
            signing.append(sign_us / 1000.0)
            if ("node0", height) in committed:
                c0 = committed[("node0", height)]
                node0_to_client.append((seen - (c0[0] - c0[2])) / 1000.0)
            first, last = sigs.get((node, height), (None, None))
            if first is not None:
                to_trust.append((first - applied) / 1000.0)
            if last is not None:
                to_all.append((last - applied) / 1000.0)

    print(f"latency split: {followed} committed transfers followed ({skipped} not: a line missing)")
    print(f"  {'stage':72s} {'p50 ms':>9s} {'p95 ms':>9s}")
    for name, vals in zip(names, stages):
        print(f"  {name:72s} {pct(vals, 50):9.1f} {pct(vals, 95):9.1f}")
    print(f"  {'submit -> visible to the client (the whole)':72s} {pct(totals, 50):9.1f} {pct(totals, 95):9.1f}")
    print(f"  the gossip stage, through the last peer to take the event in ({len(gossip[0])} followed):")
    for name, vals in zip(gossip_names, gossip):
        print(f"    {name:70s} {pct(vals, 50):9.1f} {pct(vals, 95):9.1f}")
    print("  beside the path:")
    print(f"  {'  the block signed (the validator record on disk)':72s} {pct(signing, 50):9.1f} {pct(signing, 95):9.1f}")
    print(f"  {'  committed at node 0 -> visible to the client':72s} {pct(node0_to_client, 50):9.1f} "
          f"{pct(node0_to_client, 95):9.1f}")
    print(f"  {'  committed -> block signed by more than the trust count':72s} {pct(to_trust, 50):9.1f} "
          f"{pct(to_trust, 95):9.1f}")
    print(f"  {'  committed -> block signed by every validator':72s} {pct(to_all, 50):9.1f} {pct(to_all, 95):9.1f}")
    print_blocks(executed)
    print(f"  rounds from the event's round to its round received: p50 {pct(rounds_rr, 50)}, p95 {pct(rounds_rr, 95)};"
          f" to the creator's last round at the frame: p50 {pct(rounds_top, 50)}, p95 {pct(rounds_top, 95)}")
    return 0 if followed > 0 else 1


if __name__ == "__main__":
    sys.exit(main())
