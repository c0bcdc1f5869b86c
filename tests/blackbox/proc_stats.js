// What a running process holds, read from /proc: its descriptors and its resident memory.
import fs from 'node:fs';

// Every open descriptor of `pid`, by what it refers to ("socket:[123]", "/dev/null", ...).
export function descriptors(pid) {
    const dir = `/proc/${pid}/fd`;
    const out = [];
    for (const fd of fs.readdirSync(dir)) {
        try {
            out.push(fs.readlinkSync(`${dir}/${fd}`));
        } catch {
            // closed between the listing and the read
        }
    }
    return out;
}

export const descriptorCount = (pid) => fs.readdirSync(`/proc/${pid}/fd`).length;

// Descriptors of `pid` numbered below `limit`: those that take a place under a limit on open
// files (one inherited above it, as a test runner's pipe may be, takes none).
export const descriptorsBelow = (pid, limit) => fs.readdirSync(`/proc/${pid}/fd`).filter((fd) => Number(fd) < limit).length;

export const socketCount = (pid) => descriptors(pid).filter((d) => d.startsWith('socket:')).length;

// Resident set size in KiB.
export function rssKiB(pid) {
    const status = fs.readFileSync(`/proc/${pid}/status`, 'utf8');
    return Number(/^VmRSS:\s+(\d+) kB$/m.exec(status)[1]);
}

// Resolves once `probe()` returns true, checking again every `everyMs`. A service closes a
// connection only a moment after its client saw the answer, so counts are waited for rather than
// read once; the test's own timeout bounds the wait. When `signal` (the test's) aborts, the wait
// fails with what `describe()` tells about the state it waited on.
export async function until(probe, { everyMs = 10, signal, describe = () => '' } = {}) {
    while (!probe()) {
        if (signal?.aborted) throw new Error(`gave up waiting: ${describe()}`);
        await new Promise((resolve) => setTimeout(resolve, everyMs));
    }
}

// What a service holds, for the message of a failed wait.
export function holding(pid) {
    const counts = {};
    for (const d of descriptors(pid)) {
        const kind = d.replace(/\[\d+\]$/, '');
        counts[kind] = (counts[kind] ?? 0) + 1;
    }
    return JSON.stringify(counts);
}

// The soft limit on open files of this process.
export function ownFileLimit() {
    const limits = fs.readFileSync('/proc/self/limits', 'utf8');
    const m = /^Max open files\s+(\d+|unlimited)/m.exec(limits);
    return m[1] === 'unlimited' ? Infinity : Number(m[1]);
}
