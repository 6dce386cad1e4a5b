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

Two closer views follow: the wait for an own event, split at the turn
(ticker or mempool signal) that took the transaction in, and one gossip hop
from an event's creator to a peer that asked the creator for it, wait by
wait. Each of a hop's three messages (knowns, request, answer) waits for
its connection's flush throttle (flush_throttle_timeout, 100 ms by
default); the rest of a hop is the nodes' own work.
"""
import bisect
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


def own_made(own, arrival):
    """event -> (creator node, made at), for the own events that carried a followed transaction."""
    out = {}
    for lst in own.values():
        for node, ev, _, at in lst:
            out[ev] = (node, at)
    return out


def print_own_turns(mempool, own, turns, frame_of):
    """The wait from the mempool into an own event: for its turn, and within the turn."""
    starts = {n: [t[0] for t in ts] for n, ts in turns.items()}
    waits, within, idle = [], [], []
    for tx, (node, m) in mempool.items():
        for n, ev, _, made in own.get(tx, []):
            if n != node or (n, ev) not in frame_of or n not in turns:
                continue
            i = bisect.bisect_right(starts[n], made) - 1
            if i < 0:
                continue
            at, end, _ = turns[n][i]
            if m > at:
                continue  # came in during the turn that reaped it
            j = bisect.bisect_right(starts[n], m)
            waits.append((at - m) / 1000.0)
            within.append((made - at) / 1000.0)
            idle.append(sum(1 for t in turns[n][j:i] if t[2] == 0))
            break
    gaps = []
    for ts in turns.values():
        gaps += [(b[0] - a[1]) / 1000.0 for a, b in zip(ts, ts[1:])]
    if not waits:
        return
    print(f"  the wait from the mempool into an own event ({len(waits)} followed):")
    print(f"    {'in the mempool -> the own-event turn that took it begins':70s} {pct(waits, 50):9.1f} "
          f"{pct(waits, 95):9.1f}")
    print(f"    {'the turn: core lock, store write, reap, sign, insert':70s} {pct(within, 50):9.1f} "
          f"{pct(within, 95):9.1f}")
    print(f"    {'turns that made no event meanwhile (no head to take as other parent)':70s} {pct(idle, 50):9.1f} "
          f"{pct(idle, 95):9.1f}")
    print(f"    {'one turn ends -> the next begins (every turn, every node)':70s} {pct(gaps, 50):9.1f} "
          f"{pct(gaps, 95):9.1f}")


def print_direct_hops(made, arrival, via, requests, turns, knowns_sent, knowns_got, asked_of, answered_by):
    """One gossip hop, creator to peer, wait by wait: the events a peer asked of their creator."""
    names = [
        "event made -> its knowns sent (the announcing task)",
        "knowns sent -> received by the peer (transport: the sender's flush)",
        "knowns received -> request sent (the peer's gossip task)",
        "request sent -> received by the creator (transport: the flush)",
        "request received -> answer made (the creator's core lock, reading)",
        "answer made -> in the peer's queue (transport: the flush)",
        "queued -> the peer's core takes the answer in",
        "taken in -> the event inserted",
    ]
    stages = [[] for _ in names]
    earlier = 0
    for ev, (creator, at) in made.items():
        sent = knowns_sent.get(creator, [])
        k = bisect.bisect_left(sent, at)
        if k == len(sent):
            continue
        ks = sent[k]
        for node, ins in arrival.get(ev, {}).items():
            rid = via.get((node, ev))
            if node == creator or rid is None or answered_by.get(rid) != creator or rid not in asked_of:
                continue
            req = requests.get(rid, {})
            if not all(x in req for x in ("Request sent", "Request answered", "Answer queued", "Answer taken in")):
                continue
            got = knowns_got.get((node, asked_of[rid][1]), [])
            g = bisect.bisect_left(got, ks)
            rs = req["Request sent"]
            if g == len(got) or got[g] > rs:
                earlier += 1  # it came in the answer to a request sent before its knowns came
                continue
            points = [at, ks, got[g], rs, req["Request answered"], req["Request answered"] + req["answer_us"],
                      req["Answer queued"], req["Answer taken in"], ins]
            for i in range(len(names)):
                stages[i].append((points[i + 1] - points[i]) / 1000.0)
    if not stages[0]:
        return
    print(f"  one gossip hop, asked of the event's creator ({len(stages[0])} event-peer pairs; {earlier} more came "
          f"in the answer to a request sent before their knowns):")
    for name, vals in zip(names, stages):
        print(f"    {name:70s} {pct(vals, 50):9.1f} {pct(vals, 95):9.1f}")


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
    turns = {}  # node -> [(at, end, made)]: each own-event turn, in order
    knowns_sent = {}  # node -> [at]
    knowns_got = {}  # (node, from peer ID) -> [at]
    asked_of = {}  # request id -> (asking node, peer ID asked, at)
    answered_by = {}  # request id -> answering node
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
            elif msg == "Own event turn":
                turns.setdefault(node, []).append((at, at + int(kv["turn_us"]), int(kv["made"])))
            elif msg == "Knowns sent":
                knowns_sent.setdefault(node, []).append(at)
            elif msg == "Knowns received":
                knowns_got.setdefault((node, kv["from"]), []).append(at)
            elif msg in ("Request sent", "Request answered", "Answer queued", "Answer taken in"):
                stage = requests.setdefault(kv["id"], {})
                stage.setdefault(msg, at)
                if msg == "Request sent":
                    asked_of.setdefault(kv["id"], (node, kv["to"], at))
                if msg == "Request answered":
                    answered_by.setdefault(kv["id"], node)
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
    print_own_turns(mempool, own, turns, frame_of)
    print_direct_hops(own_made(own, arrival), arrival, via, requests, turns, knowns_sent, knowns_got, asked_of,
                      answered_by)
    print_blocks(executed)
    print(f"  rounds from the event's round to its round received: p50 {pct(rounds_rr, 50)}, p95 {pct(rounds_rr, 95)};"
          f" to the creator's last round at the frame: p50 {pct(rounds_top, 50)}, p95 {pct(rounds_top, 95)}")
    return 0 if followed > 0 else 1


if __name__ == "__main__":
    sys.exit(main())
