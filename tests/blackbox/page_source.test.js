// The admin page's source: the pieces in page/src/, which page/index.manifest puts in order and
// the build assembles (cmake/page_assemble.cmake) into the one document the service serves.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { Service, builtPage, makeTempDir, repoRoot, request } from '../lib/harness.js';

// The page as it stood when it was cut into pieces: until the page changes, the assembled
// document must be that one, byte for byte. The first change to the page replaces this pin with
// expectations of its own.
const pageSha256 = 'fd0ba119e1778b91b68334fc366312bd859888c1b661224d3b991996c4fd95f7';

const manifest = path.join(repoRoot, 'page/index.manifest');
const assembler = path.join(repoRoot, 'cmake/page_assemble.cmake');

const sha256 = (bytes) => crypto.createHash('sha256').update(bytes).digest('hex');

function assemble(manifestPath) {
    const dir = makeTempDir('zarn-page-');
    const output = path.join(dir, 'index.html');
    const run = spawnSync('cmake', [`-DMANIFEST=${manifestPath}`, `-DOUTPUT=${output}`, '-P', assembler], {
        encoding: 'utf8',
    });
    const bytes = run.status === 0 ? fs.readFileSync(output) : null;
    fs.rmSync(dir, { recursive: true, force: true });
    return { status: run.status, stderr: run.stderr, bytes };
}

describe('the page source', () => {
    test('the manifest lists every file of page/src/ once, and no other', () => {
        const listed = fs.readFileSync(manifest, 'utf8').split('\n')
            .filter((line) => line.startsWith('piece '))
            .map((line) => line.slice('piece '.length));
        const files = fs.readdirSync(path.join(repoRoot, 'page/src')).map((name) => 'src/' + name);
        assert.deepEqual(listed.filter((name, i) => listed.indexOf(name) !== i), [], 'listed twice');
        assert.deepEqual(files.filter((name) => !listed.includes(name)), [], 'in page/src/ but not listed');
        assert.deepEqual(listed.filter((name) => !files.includes(name)), [], 'listed but not in page/src/');
    });

    test('the pieces assemble into the pinned page', () => {
        const { status, stderr, bytes } = assemble(manifest);
        assert.equal(status, 0, stderr);
        assert.equal(sha256(bytes), pageSha256);
    });

    test('the build directory holds the pinned page', () => {
        assert.equal(sha256(builtPage()), pageSha256);
    });
});

describe('the assembler', () => {
    // A piece whose bytes CMake's lists and escapes would change, and glue that holds them too.
    const tricky = 'a;b [[c]] \\n ${HOME} $<0:x> @ONLY@\r\nno final newline';
    const cases = [
        {
            name: 'copies pieces and glue byte for byte',
            lines: ['# a comment', '', 'text <p a="1;2">[', 'piece src/a.js', 'text', 'text ; ]'],
            expect: { bytes: '<p a="1;2">[\n' + tricky + '\n; ]\n' },
        },
        { name: 'refuses a missing piece', lines: ['piece src/gone.js'], expect: { error: 'no such piece: src/gone.js' } },
        { name: 'refuses a line it does not know', lines: ['text a', 'peice src/a.js'], expect: { error: ':2: neither' } },
    ];
    for (const c of cases) {
        test(c.name, () => {
            const dir = makeTempDir('zarn-manifest-');
            fs.mkdirSync(path.join(dir, 'src'));
            fs.writeFileSync(path.join(dir, 'src/a.js'), tricky);
            fs.writeFileSync(path.join(dir, 'index.manifest'), c.lines.join('\n') + '\n');
            const { status, stderr, bytes } = assemble(path.join(dir, 'index.manifest'));
            fs.rmSync(dir, { recursive: true, force: true });
            if (c.expect.error) {
                assert.notEqual(status, 0);
                assert.ok(stderr.includes(c.expect.error), stderr);
            } else {
                assert.equal(status, 0, stderr);
                assert.equal(bytes.toString('latin1'), c.expect.bytes);
            }
        });
    }
});

describe('the served page', () => {
    let service;
    before(async () => {
        service = await Service.start();
    });
    after(() => service?.stop());

    test('GET / is the pinned page with its BASE_PATH', async () => {
        const response = await request(service.socketPath, { path: '/' });
        assert.equal(response.status, 200);
        const page = response.body.replace('<script>window.BASE_PATH="";</script></head>', '</head>');
        assert.equal(sha256(Buffer.from(page, 'latin1')), pageSha256);
    });
});
