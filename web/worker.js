// The worker's own code. The page makes each worker from the source of this
// function and of toolCode (tool.js), as a Blob URL: nothing is loaded from
// anywhere. The worker takes the compiled module once, makes an instance of
// its own for the rules, and then runs the tool on one image at a time, the
// image's bytes handed over and its record files handed back transferred
// (no copy).

/** Serves the page from inside a worker; tool is toolCode's. */
function workerCode(tool) {
  let module = null;
  let rules = null;
  let seconds = 0;
  self.addEventListener('message', async (e) => {
    const message = e.data;
    if (message.kind === 'start') {
      module = message.module;
      seconds = message.seconds;
      try {
        rules = await tool.rulesInstance(module, seconds);
        self.postMessage({kind: 'ready'});
      } catch (error) {
        self.postMessage({kind: 'broken', message: String(error && error.message || error)});
      }
    } else if (message.kind === 'run') {
      let answer;
      try {
        answer = await tool.runImage(module, rules, new Uint8Array(message.bytes), seconds);
      } catch (error) {
        // Not the tool's own stop (runJob keeps that): this worker is
        // given up, and the page makes another.
        self.postMessage({kind: 'broken', message: String(error && error.message || error)});
        return;
      }
      const buffers = new Set();
      if (answer.run) {
        buffers.add(answer.run.output.buffer);
        buffers.add(answer.run.error.buffer);
        answer.run.records.forEach((record) => buffers.add(record.bytes.buffer));
      }
      self.postMessage({kind: 'done', id: message.id, answer}, Array.from(buffers));
    }
  });
}
