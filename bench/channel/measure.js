// Round trips measured inside the page. `post` sends one message text and resolves
// with the answer text; every answer is parsed and matched to its call, as the
// page's transport does. Used as it is by the app bench (through the driver) and
// by the bare echo view.
async function measureRoundTrips(post, { sequential, concurrent, rounds }) {
  let wrong = 0;
  const call = async (id) => {
    const answer = JSON.parse(await post(JSON.stringify({ id, cmd: "page:app|name", args: {} })));
    if (answer.id !== id) wrong++;
  };
  for (let id = 0; id < 200; id++) await call(id); // warm-up
  let start = performance.now();
  for (let id = 0; id < sequential; id++) await call(id);
  const sequentialUs = ((performance.now() - start) * 1000) / sequential;
  const perRound = [];
  for (let round = 0; round < rounds; round++) {
    start = performance.now();
    await Promise.all(Array.from({ length: concurrent }, (_, id) => call(id)));
    perRound.push(((performance.now() - start) * 1000) / concurrent);
  }
  perRound.sort((a, b) => a - b);
  return { sequentialUs, concurrentUs: perRound[Math.floor(rounds / 2)], wrong };
}
