// The direction of the code's layers: a file that includes a header of a layer above its own
// is refused by scripts/check-layers.sh, which the test command runs on the tree.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { makeTempDir, repoRoot } from '../lib/harness.js';

const script = path.join(repoRoot, 'scripts/check-layers.sh');
const check = (root) => spawnSync('bash', [script, root], { encoding: 'utf8' });

function tree(files) {
    const root = makeTempDir('zarn-layers-');
    for (const [name, text] of Object.entries(files)) {
        fs.mkdirSync(path.join(root, path.dirname(name)), { recursive: true });
        fs.writeFileSync(path.join(root, name), text);
    }
    return root;
}

describe('the layer check', () => {
    test('the tree itself follows the layers', () => {
        const result = check(repoRoot);
        assert.equal(result.status, 0, result.stderr);
    });

    const cases = [
        { name: 'http/ including the front end', file: 'http/connection.cpp', include: 'frontend/cors.hpp', refused: true },
        { name: 'http/ including the JSON layer', file: 'http/routes.hpp', include: 'json/json.hpp', refused: true },
        { name: 'base/ including the HTTP layer', file: 'base/result.hpp', include: 'http/message.hpp', refused: true },
        { name: 'the demo including the transport', file: 'demo/main.cpp', include: 'openrpc/transport.hpp', refused: true },
        { name: 'the demo including the service', file: 'demo/main.cpp', include: 'service/logging.hpp', refused: true },
        { name: 'the front end including the HTTP layer', file: 'frontend/cors.cpp', include: 'http/message.hpp', refused: false },
        { name: 'the service including the front end', file: 'service/serve.cpp', include: 'frontend/front_end_routes.hpp', refused: false },
        { name: 'the front end including the HTTP transport', file: 'frontend/ready.cpp', include: 'openrpc_http/http_transport.hpp', refused: true },
        { name: 'the HTTP transport including the transport', file: 'openrpc_http/http_transport.hpp', include: 'openrpc/transport.hpp', refused: false },
        { name: 'the HTTP transport including the front end', file: 'openrpc_http/http_client.cpp', include: 'frontend/ready.hpp', refused: true },
    ];
    for (const c of cases) {
        test(`${c.name} is ${c.refused ? 'refused' : 'accepted'}`, () => {
            const root = tree({ [c.file]: `#include <string>\n#include "${c.include}"\n` });
            const result = check(root);
            assert.equal(result.status, c.refused ? 1 : 0, result.stderr);
            if (c.refused) assert.match(result.stderr, new RegExp(`${c.file}:2: .*${c.include.split('/')[0]}/`));
        });
    }

    // Only the HTTP transport may use libcurl, so that the service needs none.
    const curlCases = [
        { name: 'the transport', file: 'openrpc/transport.cpp', refused: true },
        { name: 'the front end', file: 'frontend/backend_call.cpp', refused: true },
        { name: 'the HTTP transport', file: 'openrpc_http/curl_multi.cpp', refused: false },
    ];
    for (const c of curlCases) {
        test(`${c.name} including curl is ${c.refused ? 'refused' : 'accepted'}`, () => {
            const result = check(tree({ [c.file]: '#include <string>\n#include <curl/curl.h>\n' }));
            assert.equal(result.status, c.refused ? 1 : 0, result.stderr);
            if (c.refused) assert.match(result.stderr, new RegExp(`${c.file}:2: .*curl`));
        });
    }
});
