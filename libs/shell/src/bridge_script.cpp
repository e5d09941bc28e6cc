/*
 * Builds the script the page gets at document start by filling three marks in a JavaScript
 * template. In the script, each call posts its JSON arguments to the call scheme with the token
 * and an id unique to the document; a 204 answered for an id the receiver was handed resolves to
 * that value, any other success parses the body, and a failure rejects with the body's text. The
 * receiver takes a value only for an id still waiting and not yet handed over. Events reach
 * listeners through `__tovrinEvent`, and presses on drag regions become window operations.
 */
#include "bridge_script.hpp"

namespace shell {

namespace {

// Filled in by `bridge_script`: @ORIGIN@, @TOKEN@ and @RECEIVER@.
constexpr std::string_view kScript = R"JS((() => {
  'use strict';
  if (window.__TOVRIN__) return;
  const base = '@ORIGIN@/';
  const token = '@TOKEN@';
  const listeners = new Map();
  const decoder = new TextDecoder();
  // Calls waiting for their response, and large answers the shell's extension handed over
  // for them. The prefix keeps this document's ids apart from an earlier one's.
  const callPrefix = Array.from(crypto.getRandomValues(new Uint32Array(2)),
                                (n) => n.toString(36)).join('');
  let callCount = 0;
  const waiting = new Set();
  const handedOver = new Map();

  // The body is taken piece by piece as it comes. Left to gather a large body itself
  // (response.json()), WebKit takes longer for each piece the more it already holds.
  async function bodyText(response) {
    if (!response.body) return '';
    const reader = response.body.getReader();
    const pieces = [];
    let size = 0;
    for (;;) {
      const { done, value } = await reader.read();
      if (done) break;
      pieces.push(value);
      size += value.length;
    }
    if (pieces.length === 1) return decoder.decode(pieces[0]);
    const bytes = new Uint8Array(size);
    let at = 0;
    for (const piece of pieces) {
      bytes.set(piece, at);
      at += piece.length;
    }
    return decoder.decode(bytes);
  }

  async function post(path, args) {
    const id = callPrefix + '-' + (callCount += 1);
    waiting.add(id);
    try {
      const response = await fetch(base + path + '?t=' + token + '&c=' + id, {
        method: 'POST',
        body: JSON.stringify(args === undefined ? {} : args),
        headers: { 'Content-Type': 'text/plain;charset=UTF-8' },
        cache: 'no-store',
      });
      if (response.status === 204 && handedOver.has(id)) return handedOver.get(id);
      if (response.ok) return JSON.parse(await bodyText(response));
      throw await response.text();
    } finally {
      waiting.delete(id);
      handedOver.delete(id);
    }
  }

  function invoke(name, args) {
    return post(encodeURIComponent(String(name)), args);
  }

  function shell(operation, args) {
    return post('shell/' + encodeURIComponent(String(operation)), args);
  }

  function listen(event, handler) {
    const name = String(event);
    if (!listeners.has(name)) listeners.set(name, new Set());
    const entry = (payload) => handler({ event: name, payload });
    listeners.get(name).add(entry);
    return Promise.resolve(() => {
      const set = listeners.get(name);
      if (set) set.delete(entry);
    });
  }

  Object.defineProperty(window, '__tovrinEvent', {
    value: (name, payload) => {
      const set = listeners.get(name);
      if (!set) return;
      for (const entry of Array.from(set)) {
        try { entry(payload); } catch (error) { console.error(error); }
      }
    },
  });

  Object.defineProperty(window, '@RECEIVER@', {
    value: (id, value) => {
      if (!waiting.has(id) || handedOver.has(id)) return false;
      handedOver.set(id, value);
      return true;
    },
  });

  Object.defineProperty(window, '__TOVRIN__', {
    value: Object.freeze({ native: true, invoke, listen, shell }),
    enumerable: true,
  });

  // A primary press directly on a drag region moves the window; a double press toggles
  // maximise.
  window.addEventListener('mousedown', (event) => {
    const target = event.target;
    if (event.button !== 0 || !(target instanceof Element)) return;
    if (!target.hasAttribute('data-tovrin-drag-region')) return;
    event.preventDefault();
    const operation = event.detail === 2 ? 'internal.toggle_maximize' : 'window.start_dragging';
    shell(operation, {}).catch((error) => console.error(error));
  });
})();
)JS";

// Only the first occurrence of `mark` is replaced; each mark appears once in kScript.
void replace_once(std::string& text, std::string_view mark, std::string_view value) {
  text.replace(text.find(mark), mark.size(), value);
}

}  // namespace

// The token is put as it stands between single quotes in the script.
std::string bridge_script(std::string_view token) {
  std::string script(kScript);
  replace_once(script, "@ORIGIN@", kCallOrigin);
  replace_once(script, "@TOKEN@", token);
  // The receiver becomes a non-enumerable property of `window` under this name.
  replace_once(script, "@RECEIVER@", kAnswerReceiver);
  return script;
}

}  // namespace shell
