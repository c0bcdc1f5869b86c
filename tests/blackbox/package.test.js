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
const have = (tool) => spawnSync('sh', ['-c', `command -v ${tool}`]).status === 0;
const skip = !have('cpack')
    ? 'cpack is not installed'
    : !have('dpkg-deb')
      ? 'dpkg-deb is not installed'
      : !fs.existsSync(path.join(buildDir, 'CPackConfig.cmake'))
        ? `${buildDir} is not a configured build directory`
        : false;
if (skip) console.log(`# skipping the package tests: ${skip}`);

const expectedFiles = [
    './usr/bin/zarn_indexer_demo',
    './usr/bin/zarn_indexer_ui',
    './usr/lib/systemd/system/zarn_indexer_ui.service',
    './usr/lib/systemd/user/zarn_indexer_ui.service',
    './usr/share/doc/zarn-indexer-ui/README.md',
    './usr/share/man/man1/zarn_indexer_ui.1.gz',
    './usr/share/zarn_indexer_ui/caddy/Caddyfile',
    './usr/share/zarn_indexer_ui/nginx/zarn_indexer_ui.conf',
    './usr/share/zarn_indexer_ui/nginx/zarn_indexer_ui.upstream.conf',
];

function run(command, args, options = {}) {
    const result = spawnSync(command, args, { encoding: 'utf8', maxBuffer: 64 << 20, ...options });
    assert.equal(result.status, 0, `${command} ${args.join(' ')}: ${result.stdout}${result.stderr}`);
    return result.stdout;
}

describe('the Debian package', { skip }, () => {
    let deb;
    let root;
    before(() => {
        // cpack installs from the build directory: what it installs must be built.
        run('cmake', ['--build', buildDir, '--target', 'zarn_indexer_ui', 'zarn_indexer_demo', 'zarn_man_page']);
        const out = makeTempDir('zarn-package-');
        // -B keeps the package and cpack's scratch files out of the build directory.
        run('cpack', ['-G', 'DEB', '--config', path.join(buildDir, 'CPackConfig.cmake'), '-B', out], { cwd: buildDir });
        const debs = fs.readdirSync(out).filter((f) => f.endsWith('.deb'));
        assert.equal(debs.length, 1, `packages made: ${debs}`);
        deb = path.join(out, debs[0]);
        root = path.join(out, 'root');
        run('dpkg-deb', ['-x', deb, root]);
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
        assert.match(fields.Description, /^Zarn Indexer admin UI and RPC proxy\n/);
        assert.ok(fields.Maintainer);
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
        ];
        for (const [shipped, source] of same) {
            assert.ok(fs.readFileSync(path.join(root, shipped)).equals(fs.readFileSync(path.join(repoRoot, source))), shipped);
        }
        const man = zlib.gunzipSync(fs.readFileSync(path.join(root, 'usr/share/man/man1/zarn_indexer_ui.1.gz')));
        assert.ok(man.equals(fs.readFileSync(path.join(repoRoot, 'deploy/man/zarn_indexer_ui.1'))));
        // The units start the binary where the package puts it.
        assert.ok(fs.readFileSync(path.join(root, 'usr/lib/systemd/system/zarn_indexer_ui.service'), 'utf8').includes('ExecStart=/usr/bin/zarn_indexer_ui '));
    });

    test('creates the service user when configured', () => {
        const control = path.join(path.dirname(deb), 'control');
        run('dpkg-deb', ['-e', deb, control]);
        const postinst = path.join(control, 'postinst');
        assert.equal(fs.statSync(postinst).mode & 0o777, 0o755);
        const script = fs.readFileSync(postinst, 'utf8');
        assert.match(script, /^#!\/bin\/sh\n/);
        assert.match(script, /adduser --system .*zarn_indexer_ui/s);
        for (const name of ['prerm', 'postrm']) assert.ok(fs.existsSync(path.join(control, name)), name);
        for (const name of ['postinst', 'prerm', 'postrm']) {
            const check = spawnSync('sh', ['-n', path.join(control, name)], { encoding: 'utf8' });
            assert.equal(check.status, 0, `${name}: ${check.stderr}`);
        }
    });
});
