// The admin page's source: the pieces in page/src/, which page/index.manifest puts in order and
// the build assembles (cmake/page_assemble.cmake) into the one document the service serves.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { Service, builtPage, makeTempDir, repoRoot, request } from '../lib/harness.js';

const manifest = path.join(repoRoot, 'page/index.manifest');
const assembler = path.join(repoRoot, 'cmake/page_assemble.cmake');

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

// The page as the manifest describes it, read here on its own: each piece's bytes as they
// stand, each "text" line with a newline, comments and empty lines left out.
function expectedPage(manifestPath) {
    const base = path.dirname(manifestPath);
    const parts = [];
    for (const line of fs.readFileSync(manifestPath, 'utf8').split('\n')) {
        if (line.startsWith('piece ')) parts.push(fs.readFileSync(path.join(base, line.slice('piece '.length))));
        else if (line === 'text') parts.push(Buffer.from('\n'));
        else if (line.startsWith('text ')) parts.push(Buffer.from(line.slice('text '.length) + '\n'));
    }
    return Buffer.concat(parts);
}

// How often `pattern` occurs in `text`.
const count = (text, pattern) => (text.match(new RegExp(pattern, 'g')) ?? []).length;

// The only thing the page loads from anywhere: the Bootstrap bundle, pinned by its digest.
const BUNDLE_TAG = /^<script defer src="https:\/\/cdn\.jsdelivr\.net\/npm\/bootstrap@5\.3\.3\/dist\/js\/bootstrap\.bundle\.min\.js" integrity="sha384-[A-Za-z0-9+/=]+" crossorigin="anonymous"><\/script>$/;

// The ids of the page's fixed layout, in the order they must come.
const FIXED_IDS = ['status-dot', 'status', 'db-count', 'total-docs', 'uptime', 'db-table', 'query-input', 'query-results'];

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

    test('the pieces assemble into the manifest\'s pieces and glue, in order, and the build holds that page', () => {
        const { status, stderr, bytes } = assemble(manifest);
        assert.equal(status, 0, stderr);
        assert.ok(bytes.equals(expectedPage(manifest)), 'assembled page differs from the manifest read on its own');
        assert.ok(builtPage().equals(bytes), 'the build directory holds another page: rebuild');
    });

    test('the page is one self-contained document', () => {
        const page = builtPage().toString('utf8');
        assert.ok(page.startsWith('<!DOCTYPE html>\n<html lang="en">\n<head>\n'), page.slice(0, 80));
        assert.ok(page.endsWith('</body>\n</html>\n'), page.slice(-80));
        for (const tag of ['<html', '</html>', '<head>', '</head>', '<body>', '</body>']) {
            assert.equal(count(page, tag), 1, tag);
        }
        assert.ok(page.indexOf('</head>') < page.indexOf('<body>'));
        // Scripts and styles are inline and closed; nothing is loaded but the bundle.
        assert.equal(count(page, '<script'), count(page, '</script>'));
        assert.equal(count(page, '<style>'), count(page, '</style>'));
        const loaded = page.split('\n').filter((line) => /<script[^>]*\ssrc=/.test(line));
        assert.equal(loaded.length, 1, loaded.join('\n'));
        assert.match(loaded[0], BUNDLE_TAG);
        assert.deepEqual(page.match(/<link[^>]*>/g).filter((l) => !/rel="icon" href="data:/.test(l)), []);
        assert.equal(count(page, '@import'), 0);
        assert.deepEqual((page.match(/url\([^)]*\)/g) ?? []).filter((u) => !/^url\(['"]?data:/.test(u)), []);
        // The fixed layout's elements, each once and in order.
        const at = FIXED_IDS.map((id) => {
            assert.equal(count(page, ` id="${id}"`), 1, id);
            return page.indexOf(` id="${id}"`);
        });
        assert.deepEqual([...at].sort((a, b) => a - b), at, 'fixed elements out of order');
        // After the body's markup: the dashboard script, the theme sync, the bundle, the
        // indicator's style and script.
        const tail = page.slice(page.indexOf(' id="query-results"'));
        const order = tail.match(/<script[^>]*>|<style>/g).map((t) => (t.includes(' src=') ? 'bundle' : t));
        assert.deepEqual(order, ['<script>', '<script>', 'bundle', '<style>', '<script>']);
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

    test('GET / is the built page with its BASE_PATH', async () => {
        const response = await request(service.socketPath, { path: '/' });
        assert.equal(response.status, 200);
        const page = response.body.replace('<script>window.BASE_PATH="";</script></head>', '</head>');
        assert.ok(Buffer.from(page, 'latin1').equals(builtPage()));
    });
});
