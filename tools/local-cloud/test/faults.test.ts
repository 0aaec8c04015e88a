import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { Faults } from '../src/faults.js';

// The faults on a clock the test moves.
function clocked() {
  let now = 1_000_000;
  const faults = new Faults(() => now);
  return { faults, pass: (ms: number) => (now += ms) };
}

const ids = (faults: Faults) => faults.list().map((f) => f.id);

describe('faults', () => {
  it('lets an outage take every matching request until it lapses', () => {
    const { faults, pass } = clocked();
    const outage = faults.add({ path: '/api/v1/*', status: 503, forMs: 30_000 });
    assert.equal(outage.count, undefined);
    assert.equal(outage.lapsesAt, new Date(1_030_000).toISOString());
    for (let i = 0; i < 50; i++) assert.equal(faults.take('POST', '/api/v1/uploads-json')?.id, outage.id);
    assert.equal(faults.take('GET', '/login'), undefined);
    pass(29_999);
    assert.equal(faults.take('DELETE', '/api/v1/file-entries/7')?.id, outage.id);
    pass(1);
    assert.equal(faults.take('DELETE', '/api/v1/file-entries/7'), undefined);
    assert.deepEqual(faults.list(), []);
  });

  it('ends a counted fault with a time limit at whichever comes first', () => {
    const { faults, pass } = clocked();
    const used = faults.add({ path: '/a', status: 500, count: 2, forMs: 1000 });
    const unused = faults.add({ path: '/b', status: 500, count: 2, forMs: 1000 });
    assert.equal(faults.take('GET', '/a')?.id, used.id);
    assert.equal(faults.take('GET', '/a')?.id, used.id);
    assert.equal(faults.take('GET', '/a'), undefined);
    assert.deepEqual(ids(faults), [unused.id]);
    // Not taken in time: it lapses rather than waiting for a later request.
    pass(1000);
    assert.equal(faults.take('GET', '/b'), undefined);
    assert.deepEqual(faults.list(), []);
  });

  it('keeps a fault with "after" asleep until the service gives that answer', () => {
    const { faults, pass } = clocked();
    const fault = faults.add({
      method: 'POST',
      path: '/api/v1/folders',
      status: 500,
      count: 1,
      forMs: 60_000,
      after: { method: 'move', path: '/remote.php/dav/files/*', status: 409 },
    });
    assert.deepEqual(fault.after, { method: 'MOVE', path: '/remote.php/dav/files/*', status: 409 });
    assert.equal(fault.count, 1);
    assert.equal(fault.waiting, true);
    assert.equal(faults.take('POST', '/api/v1/folders'), undefined);
    // Other answers, or the same answer to another request, leave it asleep.
    faults.answered('MOVE', '/remote.php/dav/files/u/Docs/a', 201);
    faults.answered('POST', '/api/v1/uploads-json', 409);
    assert.equal(faults.take('POST', '/api/v1/folders'), undefined);
    faults.answered('MOVE', '/remote.php/dav/files/u/Docs/a', 409);
    assert.equal(faults.list()[0].waiting, undefined);
    pass(59_000);
    assert.equal(faults.take('POST', '/api/v1/folders')?.id, fault.id);
    assert.equal(faults.take('POST', '/api/v1/folders'), undefined);

    // One that never woke lapses all the same.
    faults.add({ path: '/api/v1/folders', status: 500, forMs: 1000, after: { path: '/x', status: 409 } });
    pass(1000);
    faults.answered('GET', '/x', 409);
    assert.deepEqual(faults.list(), []);
  });

  it('refuses time limits and triggers it cannot keep', () => {
    const { faults } = clocked();
    for (const spec of [
      { path: '/x', status: 500, forMs: 0 },
      { path: '/x', status: 500, forMs: 1.5 },
      { path: '/x', status: 500, forMs: '10' },
      { path: '/x', status: 500, after: 409 },
      { path: '/x', status: 500, after: { path: '/y' } },
      { path: '/x', status: 500, after: { path: 'y', status: 409 } },
      { path: '/x', status: 500, after: { path: '/y', status: 409, method: 'M O' } },
    ]) {
      assert.throws(() => faults.add(spec), { status: 400 }, JSON.stringify(spec));
    }
    assert.deepEqual(faults.list(), []);
  });
});
