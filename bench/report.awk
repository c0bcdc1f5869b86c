# Turns the raw rows of bench/run.sh into one markdown table with the service's ratio to every
# other row and the target of each scenario. Input: tab-separated fields
#   scenario subject role metric rps mbps p50_us p99_us p999_us cpu_us rss_kib
#   idle_bytes_per_conn probe_us listen_ms errors cpu_util spawn_ms run_wait round_ratio
#   round_cpu_ratio round_net_cpu_ratio
# round_ratio (peer and floor rows) is the median over rounds of the service's headline figure
# divided by the row's, round by round; the ratios shown and judged are these when present.
# For scaleN rows it is the row's figure over one worker's. round_cpu_ratio is the service's CPU
# per request over the row's, round by round; round_net_cpu_ratio (peers of the proxied
# scenarios) the same with the cost row's CPU (one bare connection: the probe, which only the
# service makes) taken off the service's first.
# role is service, peer, floor, cost (a part of the service's work measured alone) or scaleN
# (N workers); metric is rps, mbps, idle or startup.
BEGIN { FS = "\t" }

{
    n++
    for (i = 1; i <= 21; i++) f[n, i] = $i
    if (!($1 in seen)) { seen[$1] = 1; order[++groups] = $1 }
    if ($3 == "service" || $3 == "scale1") svc[$1] = n
}

function num(x) { return x == "" ? 0 : x + 0 }
function ms(us) { return us == "" ? "-" : sprintf("%.3f", us / 1000) }
function mark(ok) { return ok ? "met" : "**missed**" }
# The service's headline figure divided by row r's.
function ratio_to(r, s) {
    if (f[r, 19] != "") return num(f[r, 19])
    return headline(r) > 0 ? headline(s) / headline(r) : 0
}
function headline(r) {
    if (f[r, 4] == "mbps") return num(f[r, 6])
    if (f[r, 4] == "idle") return num(f[r, 12])
    return num(f[r, 5])
}

function target(r, sc,    s, i, best, bestname, bestcpu, ratio, cpu, workers, need, text, probe,
                cpuratio, cpuname, net) {
    s = svc[sc]
    if (f[r, 3] ~ /^scale/) {
        workers = substr(f[r, 3], 6) + 0
        if (workers == 1) return "baseline"
        need = 1 + 0.8 * (workers - 1)
        ratio = f[r, 19] != "" ? num(f[r, 19]) : num(f[r, 5]) / num(f[s, 5])
        text = sprintf("≥ %.1f× of 1 worker: %.2f× %s", need, ratio, mark(ratio >= need))
        # The target holds while cores are free: say so when the workers did not get theirs.
        if (f[r, 16] != "" && num(f[r, 16]) < 0.9 * workers) {
            text = text sprintf(" (busy %.0f%% of %d cores, waited %.0f%% for one)",
                                100 * num(f[r, 16]), workers, 100 * num(f[r, 18]))
        }
        return text
    }
    if (f[r, 3] != "service") return ""
    if (f[r, 4] == "startup") {
        return sprintf("listening < 20 ms: %.2f ms %s; idle RSS < 10 MiB: %.1f MiB %s",
                       num(f[r, 14]), mark(num(f[r, 14]) < 20),
                       num(f[r, 11]) / 1024, mark(num(f[r, 11]) < 10240))
    }
    if (f[r, 4] == "idle") {
        return sprintf("≤ 1 KiB per idle connection: %.2f KiB %s; new request answered in %.2f ms",
                       num(f[r, 12]) / 1024, mark(num(f[r, 12]) <= 1024), num(f[r, 13]) / 1000)
    }
    # The best peer is the one the service compares worst with.
    best = 0; bestcpu = -1; ratio = -1
    for (i = 1; i <= n; i++) {
        if (f[i, 1] != sc || f[i, 3] != "peer") continue
        if (ratio < 0 || ratio_to(i, s) < ratio) { ratio = ratio_to(i, s); best = i; bestname = f[i, 2] }
        cpu = num(f[i, 10])
        if (f[i, 10] != "" && (bestcpu < 0 || cpu < bestcpu)) bestcpu = cpu
        # The service's CPU per request over the peer's, round by round; the largest is the
        # comparison with the thriftiest peer.
        if (f[i, 20] != "" && (cpuratio == "" || num(f[i, 20]) > cpuratio)) {
            cpuratio = num(f[i, 20]); cpuname = f[i, 2]
        }
    }
    if (best == 0) return ""
    if (f[r, 4] == "mbps") {
        return sprintf("MB/s ≥ 0.40× %s: %.2f× %s", bestname, ratio, mark(ratio >= 0.40))
    }
    if (sc ~ /^GET \/ /) return sprintf("≥ 0.9× %s: %.2f× %s", bestname, ratio, mark(ratio >= 0.9))
    if (sc ~ /^GET \/health/) {
        return sprintf("≥ 1.05× %s: %.2f× %s", bestname, ratio, mark(ratio >= 1.05))
    }
    # Each proxied request opens two backend connections (the probe, then the exchange) where
    # the peers open one: the floor that leaves is what the targets are set against.
    text = sprintf("req/s ≥ 0.70× best peer (%s): %.2f× %s", bestname, ratio, mark(ratio >= 0.70))
    net = worst_net_cpu(sc)
    if (net != "") {
        text = text sprintf("; CPU/req less the probe's ≤ best peer's (%s): %.2f× %s", netname,
                            net, mark(net <= 1.0))
    }
    if (cpuratio != "") text = text sprintf("; CPU/req with it: %.2f× %s's", cpuratio, cpuname)
    return text
}

# The largest net CPU ratio of a scenario's peers (its peer named in netname), or "".
function worst_net_cpu(sc,    i, worst) {
    worst = ""
    for (i = 1; i <= n; i++) {
        if (f[i, 1] != sc || f[i, 3] != "peer" || f[i, 21] == "") continue
        if (worst == "" || num(f[i, 21]) > worst) { worst = num(f[i, 21]); netname = f[i, 2] }
    }
    return worst
}

END {
    print "| scenario | subject | throughput | p50 ms | p99 ms | p999 ms | CPU µs/req (busy, waited) | memory | service ÷ this | (service CPU − probe) ÷ this CPU | target |"
    print "|---|---|---|---|---|---|---|---|---|---|---|"
    for (g = 1; g <= groups; g++) {
        sc = order[g]
        for (r = 1; r <= n; r++) {
            if (f[r, 1] != sc) continue
            s = svc[sc]
            subject = f[r, 2]
            if (num(f[r, 15]) > 0) subject = subject " (**" f[r, 15] " errors**)"
            metric = f[r, 4]
            if (f[r, 3] == "cost") {
                tput = sprintf("%.0f connections/s", num(f[r, 5]))
            } else if (metric == "rps") {
                tput = sprintf("%.0f req/s", num(f[r, 5]))
            } else if (metric == "mbps") {
                tput = sprintf("%.0f MB/s (%.0f req/s)", num(f[r, 6]), num(f[r, 5]))
            } else {
                tput = "-"
            }
            if (metric == "idle") {
                lat50 = "new conn " ms(f[r, 7]); lat99 = "idle conn " ms(f[r, 8]); lat999 = "-"
                mem = sprintf("%.2f KiB/conn (RSS %.1f MiB)", num(f[r, 12]) / 1024, num(f[r, 11]) / 1024)
            } else if (metric == "startup") {
                lat50 = "-"; lat99 = "-"; lat999 = "-"
                tput = sprintf("listening after %.2f ms (starting `true`: %.2f ms)", num(f[r, 14]),
                               num(f[r, 17]))
                mem = sprintf("%.1f MiB idle", num(f[r, 11]) / 1024)
            } else {
                lat50 = ms(f[r, 7]); lat99 = ms(f[r, 8]); lat999 = ms(f[r, 9])
                mem = f[r, 11] == "" ? "-" : sprintf("%.1f MiB", num(f[r, 11]) / 1024)
            }
            cpu = f[r, 10] == "" ? "-" : sprintf("%.1f", num(f[r, 10]))
            if (f[r, 16] != "") {
                cpu = cpu sprintf(" (%.0f%%", 100 * num(f[r, 16]))
                if (f[r, 18] != "") cpu = cpu sprintf(", waited %.0f%%", 100 * num(f[r, 18]))
                cpu = cpu ")"
            }
            ratio = "-"
            # Scale rows are compared with one worker in the target column instead.
            if (r != s && s && headline(r) > 0 && f[r, 3] !~ /^(scale|cost)/) {
                ratio = sprintf("%.2f", ratio_to(r, s))
            }
            # The net CPU ratio: per peer, and the worst of them on the service's row.
            net = f[r, 21] != "" ? sprintf("%.2f", num(f[r, 21])) : "-"
            if (r == s) { net = worst_net_cpu(sc); net = net == "" ? "-" : sprintf("%.2f", net) }
            printf "| %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s |\n", sc, subject, tput,
                   lat50, lat99, lat999, cpu, mem, ratio, net, target(r, sc)
        }
    }
}
