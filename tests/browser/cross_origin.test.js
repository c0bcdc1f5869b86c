// A page of another site, open in the operator's browser, calls the service through nginx with
// a text/plain POST (no preflight needed): the service refuses it, and nothing reaches the backend.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { Stack } from './lib/stack.js';

const deleteCall = JSON.stringify({ jsonrpc: '2.0', method: 'db.delete', params: { name: 'main' }, id: 1 });

describe('cross-origin requests', { timeout: 60000 }, () => {
    let stack;
    before(async () => {
        stack = await Stack.start();
    });
    after(async () => {
        await stack?.close();
    });

    test("another site's page cannot change the backend through /rpc", async () => {
        const url = `${stack.hostOrigin}/attack.html`;
        const session = await stack.open({
            url,
            clock: false,
            routes: { [url]: { status: 200, contentType: 'text/html', body: '<!doctype html><title>other site</title>' } },
        });
        try {
            stack.forgetReceived();
            const answer = await session.page.evaluate(async ({ target, body }) => {
                const res = await fetch(target, { method: 'POST', headers: { 'content-type': 'text/plain' }, body });
                return { status: res.status, text: await res.text() };
            }, { target: `${stack.prefixedUrl}rpc`, body: deleteCall });
            assert.equal(answer.status, 403);
            assert.equal(answer.text, `cross-origin request refused: ${stack.hostOrigin}`);
            assert.deepEqual(stack.backend.methods().filter((m) => m === 'db.delete'), []);
        } finally {
            await session.context.close();
        }
    });
});
