// The set-up the browser suites share, called inside a describe() block: one stack for the block,
// started before its tests and closed after them. The suite reads `suite.stack`; with `pages` it
// keeps the page it opens in `suite.session`, which is closed after each test, once the page is
// checked for script errors (unless `errors` is false: a suite that provokes them).
//   backend: false  no fake backend (the suite starts the demo backend itself)
//   reset: true     the fake backend's replies reset before each test
import assert from 'node:assert/strict';
import { after, afterEach, before, beforeEach } from 'node:test';
import { Stack } from './stack.js';

export function stackPerSuite({ backend = true, reset = false, pages = false, errors = true } = {}) {
    const suite = { stack: undefined, session: undefined };
    before(async () => {
        suite.stack = await Stack.start({ backend });
    });
    after(async () => {
        await suite.stack?.close();
    });
    if (reset) beforeEach(() => suite.stack.backend?.reset());
    if (pages) {
        afterEach(async () => {
            if (errors) assert.deepEqual(suite.session?.errors ?? [], [], 'no script errors in the page');
            await suite.session?.context.close();
            suite.session = undefined;
        });
    }
    return suite;
}
