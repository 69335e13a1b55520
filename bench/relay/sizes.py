"""Body-size rows of bench/relay/run: CPU per request and per byte of jsonrelay on webhook
bodies from 4 KB to 1 MiB, beside nginx proxying the same bodies unchanged (closing callers,
as jsonrelay does), which shows what moving the bytes costs without decoding and rendering.

The body is a push event of a source-hosting service with as many commits as the size holds;
the template reshapes it into a chat message with one attachment per commit, so the output
grows with the body as a real reshaping does."""

import json

# The document's sizes (bytes, at most); the largest stays within the relay's 1 MiB body limit.
SIZES = [("4 KB", 4 << 10), ("64 KB", 64 << 10), ("256 KB", 256 << 10), ("1 MiB", (1 << 20) - 512)]

TEMPLATE = ('{"text":"{{.pusher.name}} pushed {{len .commits}} commit(s) to {{.ref}} in '
            '{{.repository.full_name}}","attachments":[{{range $i, $c := .commits}}{{if $i}},{{end}}'
            '{"title":"{{$c.id}}","text":{{printf "%q" $c.message}},"author":"{{$c.author.name}}",'
            '"ts":"{{$c.timestamp}}","files":{{len $c.modified}}}{{end}}]}')


def commit(i):
    sha = "%040x" % (0x9fceb02d0ae598e95dc970b74767f19372d61af8 + i * 7919)
    return {
        "id": sha,
        "tree_id": sha[::-1],
        "distinct": i % 5 != 0,
        "message": ("Fix the retry loop of the uploader (#%d)\n\nThe back-off doubled past the "
                    "limit when the server answered \"429\"; it is capped now.\n\nSigned-off-by: "
                    "Dev Eloper <dev%d@example.com>" % (1000 + i, i % 17)),
        "timestamp": "2026-12-21T09:%02d:%02d+01:00" % (i // 60 % 60, i % 60),
        "url": "https://git.example.com/acme/widgets/commit/" + sha,
        "author": {"name": "Dev Eloper %d" % (i % 17), "email": "dev%d@example.com" % (i % 17),
                   "username": "dev%d" % (i % 17)},
        "committer": {"name": "Build Bot", "email": "bot@example.com", "username": "bot"},
        "added": ["src/upload/retry_%d.c" % i] if i % 3 == 0 else [],
        "removed": [],
        "modified": ["src/upload/client.c", "src/upload/backoff.h", "docs/uploads.md"][:1 + i % 3],
    }


def document(limit):
    """The push event with the most commits whose JSON text stays within limit bytes."""
    head = {
        "ref": "refs/heads/main",
        "before": "6113728f27ae82c7b1a177c8d03f9e96e0adf246",
        "after": "59b20b8d5c6ff8d09518454d4dd8b7b30f095ab5",
        "repository": {"id": 1296269, "name": "widgets", "full_name": "acme/widgets",
                       "private": False, "default_branch": "main",
                       "html_url": "https://git.example.com/acme/widgets"},
        "pusher": {"name": "dev3", "email": "dev3@example.com"},
        "sender": {"login": "dev3", "id": 583231, "type": "User"},
    }

    def text(n):
        return json.dumps(dict(head, commits=[commit(i) for i in range(n)]),
                          separators=(",", ":"))

    lo, hi = 0, 1
    while len(text(hi)) <= limit:
        lo, hi = hi, hi * 2
    while hi - lo > 1:
        mid = (lo + hi) // 2
        if len(text(mid)) <= limit:
            lo = mid
        else:
            hi = mid
    return text(lo)


def rows(args, tmp, wrk_cpus, target_cpus, relay_cpus, start_peer, stop_peer, measure, med,
         start_nginx, free_port):
    """Prints, per body size, jsonrelay's and nginx-close's CPU-ms per request and ns per body
    byte (medians over the rounds, peers interleaved), and jsonrelay's cost per byte against
    that at 64 KB."""
    tport = free_port()
    target = start_nginx(tmp, "sizes-target", tport, target_cpus)
    docs = [(label, document(limit)) for label, limit in SIZES]
    peers = {name: start_peer(name, relay_cpus, tport, template=TEMPLATE)
             for name in ("jsonrelay", "nginx-close")}
    results = {}
    try:
        for _ in range(args.rounds):
            for label, body in docs:
                for name, (p, port) in peers.items():
                    r = measure(p, port, 16, args.duration, wrk_cpus, body, tmp)
                    results.setdefault((label, name), []).append(r)
    finally:
        for p, _ in peers.values():
            stop_peer(p)
        target.stop()
    print("\nbody sizes (a push event and a chat-message template, 16 connections):")
    print("%-8s %9s %-12s %9s %10s %10s %8s" % ("body", "bytes", "peer", "req/s", "cpu-ms/r",
                                                "cpu-ns/B", "errors"))
    per_byte = {}
    for label, body in docs:
        for name in peers:
            m = med(results[(label, name)])
            ns = m["cpu_ms_per_req"] * 1e6 / len(body)
            per_byte[(label, name)] = ns
            print("%-8s %9d %-12s %9.0f %10.3f %10.2f %8d" % (
                label, len(body), name, m["rps"], m["cpu_ms_per_req"], ns,
                m["errors"] + m["non2xx"]))
    base = per_byte[("64 KB", "jsonrelay")]
    print("jsonrelay cpu per byte against 64 KB: " + ", ".join(
        "%s %.2fx" % (label, per_byte[(label, "jsonrelay")] / max(base, 1e-9))
        for label, _ in docs))
    print("goal: 256 KB at most 0.8 cpu-ms per request, cpu per byte flat from 4 KB to 1 MiB")
