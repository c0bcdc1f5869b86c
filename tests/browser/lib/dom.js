// Reads of the admin page's elements, shared by the browser tests. Each takes
// a Page or a Frame.

export const pageOf = (target) => (typeof target.page === 'function' ? target.page() : target);

export function text(target, selector) {
    return target.locator(selector).textContent();
}

// Cell texts of the database table, row by row.
export function tableRows(target) {
    return target.$$eval('#db-table tr', (rows) => rows.map((r) => [...r.cells].map((c) => c.textContent)));
}

export function computed(target, selector, properties) {
    return target.$eval(
        selector,
        (el, props) => Object.fromEntries(props.map((p) => [p, getComputedStyle(el)[p]])),
        properties,
    );
}

// The dot's class, label and look.
export async function dotState(target) {
    return target.$eval('#status-dot', (el) => {
        const style = getComputedStyle(el);
        return {
            className: el.className,
            label: el.getAttribute('aria-label'),
            background: style.backgroundColor,
            animation: style.animationName === 'none' ? 'none' : `${style.animationName} ${style.animationDuration} ${style.animationIterationCount}`,
        };
    });
}

// Clicks the dot. Bootstrap shows and hides the popover from a zero-delay
// timer, which the paused page clock must let through.
export async function clickDot(target) {
    await target.click('#status-dot');
    await pageOf(target).clock.runFor(10);
}

// The open popover, as a person reads it.
export async function popoverContent(target) {
    await target.locator('.popover.show').waitFor({ state: 'visible' });
    return target.$eval('.popover.show', (el) => {
        const body = el.querySelector('.popover-body');
        const heading = body.firstElementChild.firstElementChild;
        return {
            title: el.querySelector('.popover-header').textContent,
            heading: heading.textContent,
            headingColour: getComputedStyle(heading).color,
            rows: [...body.querySelectorAll('tr')].map((r) => [...r.cells].map((c) => c.textContent)),
            last: [...body.querySelectorAll('div')].find((d) => d.textContent.startsWith('Last: '))?.textContent,
            button: body.querySelector('button')?.textContent,
            images: body.querySelectorAll('img').length,
        };
    });
}

// Waits until a popover that is fading out is gone: until then it would take
// the next click or key as one more toggle.
export async function fadedOut(target) {
    await pageOf(target).clock.runFor(400);
    await target.locator('.popover:not(.show)').waitFor({ state: 'detached' });
}

export async function openPopover(target) {
    await fadedOut(target);
    await clickDot(target);
    return popoverContent(target);
}

// Whether a popover is shown (one being hidden loses "show" at once).
export async function popoverOpen(target) {
    return (await target.locator('.popover.show').count()) > 0;
}

// Answers every later dialog of the page with `accept`, recording its message.
export function answerDialogs(page, accept) {
    const seen = [];
    page.removeAllListeners('dialog');
    page.on('dialog', (d) => {
        seen.push(d.message());
        (accept ? d.accept() : d.dismiss()).catch(() => {});
    });
    return seen;
}
