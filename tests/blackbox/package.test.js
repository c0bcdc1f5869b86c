// The Debian package: `cpack -G DEB` from the build directory of the binary
// under test builds it, and it holds what operators need and nothing else.
import { test, describe, before } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import zlib from 'node:zlib';
import { binaryPath, makeTempDir, repoRoot } from '../lib/harness.js';

const buildDir = path.dirname(binaryPath);
const which = (tool) => spawnSync('sh', ['-c', `command -v ${tool}`], { encoding: 'utf8' }).stdout.trim();
const have = (tool) => which(tool) !== '';
const skip = !have('cpack')
    ? 'cpack is not installed'
    : !have('dpkg-deb')
      ? 'dpkg-deb is not installed'
      : !fs.existsSync(path.join(buildDir, 'CPackConfig.cmake'))
        ? `${buildDir} is not a configured build directory`
        : false;
if (skip) console.log(`# skipping the package tests: ${skip}`);
const skipLintian = !skip && !have('lintian') && 'lintian is not installed';
if (skipLintian) console.log(`# skipping the lintian check: ${skipLintian}`);
// The maintainer scripts run in a mount namespace of their own, with a tmpfs over /run that
// has /run/systemd/system or not: as on a booted system, or in a chroot or container.
const unshare = which('unshare');
const skipScripts =
    !skip &&
    (unshare === '' || spawnSync(unshare, ['-m', 'mount', '-t', 'tmpfs', 'tmpfs', '/run']).status !== 0) &&
    'cannot mount in a new mount namespace (needs root and unshare)';
if (skipScripts) console.log(`# skipping the maintainer script runs: ${skipScripts}`);
const skipHelper = !skip && !fs.existsSync('/usr/bin/deb-systemd-helper') && 'deb-systemd-helper is not installed';
if (skipHelper) console.log(`# skipping the unit state checks: ${skipHelper}`);

const expectedFiles = [
    './usr/bin/zarn_indexer_demo',
    './usr/bin/zarn_indexer_ui',
    './usr/lib/systemd/system/zarn_indexer_ui.service',
    './usr/lib/systemd/user/zarn_indexer_ui.service',
    './usr/share/doc/zarn-indexer-ui/README.md',
    './usr/share/doc/zarn-indexer-ui/changelog.gz',
    './usr/share/doc/zarn-indexer-ui/copyright',
    './usr/share/man/man1/zarn_indexer_demo.1.gz',
    './usr/share/man/man1/zarn_indexer_ui.1.gz',
    './usr/share/zarn_indexer_ui/caddy/Caddyfile',
    './usr/share/zarn_indexer_ui/caddy/Caddyfile.protected',
    './usr/share/zarn_indexer_ui/nginx/zarn_indexer_ui.conf',
    './usr/share/zarn_indexer_ui/nginx/zarn_indexer_ui.location.conf',
    './usr/share/zarn_indexer_ui/nginx/zarn_indexer_ui.protected.conf',
    './usr/share/zarn_indexer_ui/nginx/zarn_indexer_ui.site.conf',
    './usr/share/zarn_indexer_ui/nginx/zarn_indexer_ui.upstream.conf',
    './usr/share/zarn_indexer_ui/prometheus/zarn_indexer_ui.scrape.yml',
];

function run(command, args, options = {}) {
    const result = spawnSync(command, args, { encoding: 'utf8', maxBuffer: 64 << 20, ...options });
    assert.equal(result.status, 0, `${command} ${args.join(' ')}: ${result.stdout}${result.stderr}`);
    return result.stdout;
}

// The names of an ELF file's sections, from its section header table.
function elfSectionNames(file) {
    const b = fs.readFileSync(file);
    assert.equal(b.toString('latin1', 0, 4), '\x7fELF', `${file} is not an ELF file`);
    const wide = b[4] === 2;
    const little = b[5] === 1;
    const u16 = (at) => (little ? b.readUInt16LE(at) : b.readUInt16BE(at));
    const u32 = (at) => (little ? b.readUInt32LE(at) : b.readUInt32BE(at));
    const word = (at) => (wide ? Number(little ? b.readBigUInt64LE(at) : b.readBigUInt64BE(at)) : u32(at));
    const [tableAt, entrySize, count, namesIndex] = wide
        ? [word(0x28), u16(0x3a), u16(0x3c), u16(0x3e)]
        : [word(0x20), u16(0x2e), u16(0x30), u16(0x32)];
    const header = (i) => tableAt + i * entrySize;
    const namesAt = word(header(namesIndex) + (wide ? 0x18 : 0x10));
    return Array.from({ length: count }, (_, i) => {
        const start = namesAt + u32(header(i));
        return b.toString('latin1', start, b.indexOf(0, start));
    });
}

// Stubs of system tools, each recording its command line in $ZARN_STUB_LOG and then running
// its answer, if any.
function writeStubs(bin, tools, answers = {}) {
    fs.mkdirSync(bin, { recursive: true });
    for (const tool of tools) {
        const body = `#!/bin/sh\nprintf '%s\\n' "${tool} $*" >>"$ZARN_STUB_LOG"\n${answers[tool] ?? ''}\n`;
        fs.writeFileSync(path.join(bin, tool), body, { mode: 0o755 });
    }
    return bin;
}

function recordedCalls(log) {
    return fs.existsSync(log) ? fs.readFileSync(log, 'utf8').split('\n').filter(Boolean) : [];
}

describe('the Debian package', { skip }, () => {
    let deb;
    let root;
    let control;
    before(() => {
        // cpack installs from the build directory: the programs must be built; the rest
        // comes from the source tree.
        run('cmake', ['--build', buildDir, '--target', 'zarn_indexer_ui', 'zarn_indexer_demo']);
        const out = makeTempDir('zarn-package-');
        // -B keeps the package and cpack's scratch files out of the build directory.
        run('cpack', ['-G', 'DEB', '--config', path.join(buildDir, 'CPackConfig.cmake'), '-B', out], { cwd: buildDir });
        const debs = fs.readdirSync(out).filter((f) => f.endsWith('.deb'));
        assert.equal(debs.length, 1, `packages made: ${debs}`);
        deb = path.join(out, debs[0]);
        root = path.join(out, 'root');
        run('dpkg-deb', ['-x', deb, root]);
        control = path.join(out, 'control');
        run('dpkg-deb', ['-e', deb, control]);
    });

    test('is named after the package and its version', () => {
        assert.match(path.basename(deb), /^zarn-indexer-ui_0\.1\.3_[a-z0-9]+\.deb$/);
        const fields = Object.fromEntries(
            ['Package', 'Version', 'Depends', 'Maintainer', 'Description'].map((f) => [f, run('dpkg-deb', ['-f', deb, f]).trim()]),
        );
        assert.equal(fields.Package, 'zarn-indexer-ui');
        assert.equal(fields.Version, '0.1.3');
        assert.match(fields.Depends, /\badduser\b/);
        assert.match(fields.Depends, /\blibc6\b/);
        assert.match(fields.Depends, /\blibprometheus-cpp-core1\.0\b/);
        // Neither program talks HTTP to a backend: nothing in the package needs libcurl.
        assert.doesNotMatch(fields.Depends, /libcurl/);
        assert.match(fields.Description, /^Zarn Indexer admin UI and RPC proxy\n/);
        // What monitors and load balancers look for.
        assert.match(fields.Description, /\/health\b[^]*\/ready\b/);
        assert.match(fields.Maintainer, /^[^<>]+ <[^@<>\s]+@[^@<>\s]+\.[a-z]+>$/);
    });

    test('lists exactly the expected files', () => {
        const listed = run('dpkg-deb', ['-c', deb])
            .trim()
            .split('\n')
            .filter((line) => !line.startsWith('d'))
            .map((line) => line.split(/\s+/).slice(5).join(' '));
        assert.deepEqual(listed.sort(), expectedFiles);
    });

    test('ships the programs runnable and the deploy files unchanged', () => {
        const version = run(path.join(root, 'usr/bin/zarn_indexer_ui'), ['--version']);
        assert.equal(version, 'zarn_indexer_ui 0.1.3\n');
        assert.equal(run(path.join(root, 'usr/bin/zarn_indexer_demo'), ['--version']), 'zarn_indexer_demo 0.1.3\n');
        const same = [
            ['usr/lib/systemd/system/zarn_indexer_ui.service', 'deploy/systemd/zarn_indexer_ui.service'],
            ['usr/lib/systemd/user/zarn_indexer_ui.service', 'deploy/systemd/user/zarn_indexer_ui.service'],
            ['usr/share/zarn_indexer_ui/nginx/zarn_indexer_ui.conf', 'deploy/nginx/zarn_indexer_ui.conf'],
            ['usr/share/zarn_indexer_ui/nginx/zarn_indexer_ui.upstream.conf', 'deploy/nginx/zarn_indexer_ui.upstream.conf'],
            ['usr/share/zarn_indexer_ui/caddy/Caddyfile', 'deploy/caddy/Caddyfile'],
            ['usr/share/zarn_indexer_ui/caddy/Caddyfile.protected', 'deploy/caddy/Caddyfile.protected'],
            ['usr/share/zarn_indexer_ui/nginx/zarn_indexer_ui.protected.conf', 'deploy/nginx/zarn_indexer_ui.protected.conf'],
            ['usr/share/zarn_indexer_ui/nginx/zarn_indexer_ui.location.conf', 'deploy/nginx/zarn_indexer_ui.location.conf'],
            ['usr/share/zarn_indexer_ui/nginx/zarn_indexer_ui.site.conf', 'deploy/nginx/zarn_indexer_ui.site.conf'],
            ['usr/share/zarn_indexer_ui/prometheus/zarn_indexer_ui.scrape.yml', 'deploy/prometheus/zarn_indexer_ui.scrape.yml'],
            ['usr/share/doc/zarn-indexer-ui/copyright', 'deploy/debian/copyright'],
        ];
        for (const [shipped, source] of same) {
            assert.ok(fs.readFileSync(path.join(root, shipped)).equals(fs.readFileSync(path.join(repoRoot, source))), shipped);
        }
        for (const program of ['zarn_indexer_ui', 'zarn_indexer_demo']) {
            const man = zlib.gunzipSync(fs.readFileSync(path.join(root, `usr/share/man/man1/${program}.1.gz`)));
            assert.ok(man.equals(fs.readFileSync(path.join(repoRoot, `deploy/man/${program}.1`))), program);
        }
        // The units start the binary where the package puts it.
        assert.ok(fs.readFileSync(path.join(root, 'usr/lib/systemd/system/zarn_indexer_ui.service'), 'utf8').includes('ExecStart=/usr/bin/zarn_indexer_ui '));
    });

    // The snippets include the shared proxy settings by the path where the package puts them
    // (the site example includes the operator's copy of the protected snippet in /etc).
    test('ships every file its nginx snippets include from the package', () => {
        const nginx = path.join(root, 'usr/share/zarn_indexer_ui/nginx');
        const included = [];
        for (const name of fs.readdirSync(nginx)) {
            for (const line of fs.readFileSync(path.join(nginx, name), 'utf8').split('\n')) {
                const include = line.match(/^\s*include\s+(\S+);/);
                if (include && include[1].startsWith('/usr/')) included.push([name, include[1]]);
            }
        }
        assert.ok(included.length >= 2, 'the plain and the protected snippet include the shared block');
        for (const [name, file] of included) assert.ok(fs.existsSync(path.join(root, file)), `${name} includes ${file}`);
    });

    test('has a changelog whose latest entry is this version, signed by the maintainer', () => {
        const changelog = zlib.gunzipSync(fs.readFileSync(path.join(root, 'usr/share/doc/zarn-indexer-ui/changelog.gz'))).toString();
        const maintainer = run('dpkg-deb', ['-f', deb, 'Maintainer']).trim();
        assert.match(changelog, /^zarn-indexer-ui \(0\.1\.3\) [a-z-]+; urgency=[a-z]+\n/);
        const signature = changelog.match(/^ -- (.+?) {2}(.+)$/m);
        assert.ok(signature, changelog);
        assert.equal(signature[1], maintainer);
        assert.ok(!Number.isNaN(Date.parse(signature[2])), signature[2]);
    });

    test('ships its programs stripped of symbols and debugging information', () => {
        for (const program of ['zarn_indexer_ui', 'zarn_indexer_demo']) {
            const kept = elfSectionNames(path.join(root, 'usr/bin', program)).filter(
                (name) => name === '.symtab' || name.startsWith('.debug'),
            );
            assert.deepEqual(kept, [], program);
        }
    });

    test('passes lintian without errors or warnings', { skip: skipLintian }, () => {
        const result = spawnSync('lintian', ['--tag-display-limit', '0', '--fail-on', 'error,warning', deb], {
            encoding: 'utf8',
        });
        const complaints = result.stdout.split('\n').filter((line) => /^[EW]: /.test(line));
        assert.deepEqual(complaints, []);
        assert.equal(result.status, 0, result.stdout + result.stderr);
    });

    test('has maintainer scripts for dpkg that the shell accepts', () => {
        for (const name of ['postinst', 'prerm', 'postrm']) {
            const script = path.join(control, name);
            assert.equal(fs.statSync(script).mode & 0o777, 0o755, name);
            assert.match(fs.readFileSync(script, 'utf8'), /^#!\/bin\/sh\n/, name);
            const check = spawnSync('sh', ['-n', script], { encoding: 'utf8' });
            assert.equal(check.status, 0, `${name}: ${check.stderr}`);
        }
    });

    describe('maintainer scripts, run with the system tools stubbed', { skip: skipScripts }, () => {
        const unit = 'zarn_indexer_ui.service';
        const adduser =
            'adduser --system --group --quiet --no-create-home --home /nonexistent --gecos Zarn Indexer admin UI zarn_indexer_ui';
        const recordState = [`deb-systemd-helper update-state ${unit}`, `deb-systemd-helper --user update-state ${unit}`];
        const reload = 'systemctl --system daemon-reload';
        // systemd: /run/systemd/system exists (a booted system) or not (a chroot, a container).
        // enabled: the operator enabled the unit, as deb-systemd-helper's queries answer.
        // helpers: init-system-helpers' programs are there.
        // calls: what the script ran, in order, queries of the user and of the unit state left out.
        const cases = [
            {
                name: 'a first installation creates the user and starts nothing',
                script: 'postinst', args: ['configure', ''], systemd: true, userExists: false,
                calls: [adduser, ...recordState, reload],
            },
            {
                name: 'an upgrade restarts a running service after reloading the units',
                script: 'postinst', args: ['configure', '0.1.2'], systemd: true,
                calls: [...recordState, reload, `deb-systemd-invoke try-restart ${unit}`],
            },
            {
                name: 'an upgrade gives a unit the operator enabled the new unit file\'s links',
                script: 'postinst', args: ['configure', '0.1.2'], systemd: true, enabled: true,
                calls: [`deb-systemd-helper enable ${unit}`, ...recordState, reload, `deb-systemd-invoke try-restart ${unit}`],
            },
            {
                name: 'an upgrade in a chroot only records the unit state',
                script: 'postinst', args: ['configure', '0.1.2'], systemd: false,
                calls: recordState,
            },
            {
                name: 'an upgrade into another root leaves the running system alone',
                script: 'postinst', args: ['configure', '0.1.2'], systemd: true, env: { DPKG_ROOT: '/target' },
                calls: recordState,
            },
            {
                name: 'an upgrade without init-system-helpers reloads the units and restarts nothing',
                script: 'postinst', args: ['configure', '0.1.2'], systemd: true, helpers: false,
                calls: [reload],
            },
            {
                name: 'removal stops the service',
                script: 'prerm', args: ['remove'], systemd: true,
                calls: [`deb-systemd-invoke stop ${unit}`],
            },
            {
                name: 'an upgrade leaves the service running until postinst',
                script: 'prerm', args: ['upgrade', '0.1.4'], systemd: true,
                calls: [],
            },
            {
                name: 'removal in a chroot stops nothing',
                script: 'prerm', args: ['remove'], systemd: false,
                calls: [],
            },
            {
                name: 'removal reloads the units, without their files',
                script: 'postrm', args: ['remove'], systemd: true,
                calls: [reload],
            },
            {
                name: 'purging forgets the unit state of both instances',
                script: 'postrm', args: ['purge'], systemd: false,
                calls: [`deb-systemd-helper purge ${unit}`, `deb-systemd-helper --user purge ${unit}`],
            },
            {
                name: 'purging without init-system-helpers succeeds',
                script: 'postrm', args: ['purge'], systemd: true, helpers: false,
                calls: [],
            },
            {
                name: 'an upgrade leaves the units alone in postrm',
                script: 'postrm', args: ['upgrade', '0.1.4'], systemd: true,
                calls: [],
            },
        ];

        function runScript({ script, args, systemd, enabled = false, helpers = true, userExists = true, env = {} }) {
            const dir = makeTempDir('zarn-maintscript-');
            const log = path.join(dir, 'calls');
            const answers = {
                getent: `exit ${userExists ? 0 : 2}`,
                'deb-systemd-helper': `case "$*" in *debian-installed* | *was-enabled*) exit ${enabled ? 0 : 1} ;; esac`,
            };
            const tools = ['getent', 'adduser', 'systemctl', ...(helpers ? ['deb-systemd-helper', 'deb-systemd-invoke'] : [])];
            const bin = writeStubs(path.join(dir, 'bin'), tools, answers);
            // PATH holds the stubs only, so that no real deb-systemd-helper or systemctl is reached.
            const setUp = `mount -t tmpfs tmpfs /run${systemd ? ' && mkdir -p /run/systemd/system' : ''}`;
            const result = spawnSync(
                unshare,
                ['-m', '/bin/sh', '-c', `${setUp} && export PATH="$ZARN_STUBS" && exec /bin/sh "$0" "$@"`, path.join(control, script), ...args],
                { encoding: 'utf8', env: { PATH: '/usr/sbin:/usr/bin:/sbin:/bin', ZARN_STUBS: bin, ZARN_STUB_LOG: log, ...env } },
            );
            return { result, calls: recordedCalls(log) };
        }

        for (const c of cases) {
            test(`${c.script} ${c.args.join(' ').trim()}: ${c.name}`, () => {
                const { result, calls } = runScript(c);
                assert.equal(result.status, 0, result.stderr);
                const queries = /^getent |^deb-systemd-helper (--quiet )?(debian-installed|was-enabled) /;
                assert.deepEqual(calls.filter((call) => !queries.test(call)), c.calls);
            });
        }
    });

    // deb-systemd-helper itself, in a root of its own (DPKG_ROOT): the package enables nothing,
    // and purging it removes the links of units the operator enabled, for both instances.
    describe('unit state, kept by the real deb-systemd-helper', { skip: skipHelper }, () => {
        const unit = 'zarn_indexer_ui.service';
        const instances = [
            { name: 'system', units: 'usr/lib/systemd/system', links: 'etc/systemd/system' },
            { name: 'user', units: 'usr/lib/systemd/user', links: 'etc/systemd/user' },
        ];
        let target;
        let env;
        const wantsLink = (instance) => {
            const wantedBy = fs.readFileSync(path.join(root, instance.units, unit), 'utf8').match(/^WantedBy=(\S+)$/m);
            assert.ok(wantedBy, `${instance.name} unit without WantedBy=`);
            return path.join(target, instance.links, `${wantedBy[1]}.wants`, unit);
        };
        const runScript = (script, ...args) => {
            // As dpkg runs them: deb-systemd-helper does nothing for a caller that is not dpkg.
            const result = spawnSync('/bin/sh', [path.join(control, script), ...args], {
                encoding: 'utf8',
                env: { ...env, DPKG_MAINTSCRIPT_PACKAGE: 'zarn-indexer-ui', DPKG_MAINTSCRIPT_NAME: script },
            });
            assert.equal(result.status, 0, `${script} ${args.join(' ')}: ${result.stderr}`);
        };
        const links = () => {
            const found = [];
            const walk = (dir) => {
                if (!fs.existsSync(dir)) return;
                for (const entry of fs.readdirSync(dir, { withFileTypes: true })) {
                    const full = path.join(dir, entry.name);
                    if (entry.isDirectory()) walk(full);
                    else found.push(path.relative(target, full));
                }
            };
            walk(path.join(target, 'etc/systemd'));
            return found.sort();
        };

        before(() => {
            const dir = makeTempDir('zarn-dpkg-root-');
            target = path.join(dir, 'root');
            for (const instance of instances) {
                fs.mkdirSync(path.join(target, instance.units), { recursive: true });
                fs.copyFileSync(path.join(root, instance.units, unit), path.join(target, instance.units, unit));
            }
            // The user and the service are stubbed; deb-systemd-helper is the system's.
            const log = path.join(dir, 'calls');
            const bin = writeStubs(path.join(dir, 'bin'), ['getent', 'adduser', 'systemctl', 'deb-systemd-invoke']);
            env = { PATH: `${bin}:/usr/sbin:/usr/bin:/sbin:/bin`, DPKG_ROOT: target, ZARN_STUB_LOG: log };
        });

        test('installing enables no unit', () => {
            runScript('postinst', 'configure', '');
            assert.deepEqual(links(), []);
        });

        test('an upgrade keeps the units the operator enabled', () => {
            // As `systemctl enable` and `systemctl --global enable` do.
            for (const instance of instances) {
                fs.mkdirSync(path.dirname(wantsLink(instance)), { recursive: true });
                fs.symlinkSync(`/${instance.units}/${unit}`, wantsLink(instance));
            }
            const enabled = links();
            assert.equal(enabled.length, instances.length);
            runScript('prerm', 'upgrade', '0.1.4');
            runScript('postinst', 'configure', '0.1.2');
            assert.deepEqual(links(), enabled);
        });

        test('removal keeps them, and purging removes them', () => {
            const enabled = links();
            runScript('prerm', 'remove');
            for (const instance of instances) fs.rmSync(path.join(target, instance.units, unit));
            runScript('postrm', 'remove');
            assert.deepEqual(links(), enabled);
            runScript('postrm', 'purge');
            assert.deepEqual(links(), []);
            const state = path.join(target, 'var/lib/systemd');
            for (const dir of fs.existsSync(state) ? fs.readdirSync(state) : []) {
                assert.deepEqual(fs.readdirSync(path.join(state, dir)), [], `state left in ${dir}`);
            }
        });
    });
});
