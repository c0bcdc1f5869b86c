// A page of another site, open in the operator's browser, calls the service through nginx with
// a text/plain POST (no preflight needed): the service refuses it, and nothing reaches the backend.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { stackPerSuite } from './lib/suite.js';

const deleteCall = JSON.stringify({ jsonrpc: '2.0', method: 'db.delete', params: { name: 'main' }, id: 1 });

describe('cross-origin requests', { timeout: 60000 }, () => {
    const suite = stackPerSuite();

    test("another site's page cannot change the backend through /rpc", async () => {
        const url = `${suite.stack.hostOrigin}/attack.html`;
        const session = await suite.stack.open({
            url,
            clock: false,
            routes: { [url]: { status: 200, contentType: 'text/html', body: '<!doctype html><title>other site</title>' } },
        });
        try {
            suite.stack.forgetReceived();
            const answer = await session.page.evaluate(async ({ target, body }) => {
                const res = await fetch(target, { method: 'POST', headers: { 'content-type': 'text/plain' }, body });
                return { status: res.status, text: await res.text() };
            }, { target: `${suite.stack.prefixedUrl}rpc`, body: deleteCall });
            assert.equal(answer.status, 403);
            assert.equal(answer.text, `cross-origin request refused: ${suite.stack.hostOrigin}`);
            assert.deepEqual(suite.stack.backend.methods().filter((m) => m === 'db.delete'), []);
        } finally {
            await session.context.close();
        }
    });
});
