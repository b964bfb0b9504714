// Turning results into what the user sees: each result's part of the
// list, the reasons of a failure in the page's words, the failures and the
// actions beside the results.

/** The reason a file could not be read ({name, message}), in the page's words. */
function readReason(e) {
  switch (e && e.name) {
    case 'NotFoundError': return words.gone;
    case 'NotReadableError': return words.notReadable;
    case 'AbortError': return words.aborted;
    case 'EncodingError': return words.noName;
    case 'NotAFileError': return words.notAFile;
    case 'TimeoutError': return words.endless;
    default: return String(e && e.message || e);
  }
}

/** The reason an instance could not be made ({memory, late, message}), in the page's words. */
function instanceReason(e) {
  if (e.memory) {
    return words.memory;
  }
  return e.late ? words.slow : e.message;
}

/** The words of one result, in the page's language (again after a switch). */
function wordItem(item) {
  item.element.querySelector('.verdict').textContent = item.line();
  const summary = item.element.querySelector('summary');
  if (summary) {
    summary.textContent = words.output;
  }
  const link = item.element.querySelector('a.zip');
  if (link) {
    link.textContent = words.zip(link.download);
  }
}

/** One image's part of the results: name, console text, verdict, zip. */
function showItem(rules, item) {
  const li = document.createElement('li');
  li.id = 'result-' + item.id;
  li.dataset.id = String(item.id);
  li.className = item.state;
  const heading = document.createElement('h3');
  heading.textContent = item.name;
  li.append(heading);
  // The console text first, folded but for a failure: the verdict's
  // "(see above)" is right.
  if (item.run !== null) {
    const details = document.createElement('details');
    details.open = item.state === 'failed';
    const summary = document.createElement('summary');
    const output = document.createElement('pre');
    output.className = 'console';
    const shown = rules.toolText(item.run.output) + rules.toolText(item.run.error);
    // The user sees their own name where the tool names its path.
    output.textContent = shown.split(TOOL.IMAGE_PATH).join(item.name);
    details.append(summary, output);
    li.append(details);
  }
  const verdict = document.createElement('p');
  verdict.className = 'verdict';
  li.append(verdict);
  if (saveable(item)) {
    li.append(zipLink(item));
  }
  item.element = li;
  wordItem(item);
  return li;
}

/** The list of failures, each a link to its result. */
function showFailures() {
  const failed = results.filter((item) => item.state === 'failed');
  const nav = $('failures');
  nav.hidden = failed.length === 0;
  const list = document.createElement('ul');
  for (const item of failed) {
    const li = document.createElement('li');
    const link = document.createElement('a');
    link.href = '#' + item.element.id;
    link.textContent = item.name;
    li.append(link);
    list.append(li);
  }
  $('failures-heading').textContent = words.failures(failed.length);
  $('failures-list').replaceWith(list);
  list.id = 'failures-list';
}

/** What stands beside the results: save links, failures. */
function showActions() {
  const count = results.filter(saveable).length;
  $('actions').hidden = results.length === 0;
  const all = $('zip-all');
  all.hidden = count === 0;
  all.textContent = words.zipAll(count);
  $('save').hidden = !canPickFolder || count === 0;
  wordZipParts();
  showFailures();
}
