// Host page script. It runs in the window's top frame at document start, before any script of the
// page, on every document load. The host splits it at the world markers below: the first part runs
// in the page's own script world and adds only the bridge entry and the print routing; the second
// runs in the host's isolated world, which the page cannot reach, and is the only place that knows
// the bridge key and can post to the host. The host fills in the key, the handler's name and the
// link prefixes when it starts.

//@world main
(function () {
  'use strict';
  var doc = document;
  var dispatch = EventTarget.prototype.dispatchEvent;
  var EventCtor = CustomEvent;
  var stringify = JSON.stringify;

  // The page's messages travel to the isolated world as JSON text on a document event.
  Object.defineProperty(window, 'pelmarBridgeSend', {
    value: function (message) {
      dispatch.call(doc, new EventCtor('pelmar-ipc', { detail: stringify(message) }));
    },
    writable: false,
    configurable: false,
    enumerable: false,
  });

  // print() asks the host for its print dialog and returns at once.
  window.print = function () {
    dispatch.call(doc, new EventCtor('pelmar-print'));
  };
})();

//@world isolated
(function () {
  'use strict';
  var KEY = '__PELMAR_BRIDGE_KEY__';
  var handler = window.webkit.messageHandlers['__PELMAR_HANDLER__'];
  // The host's list of address prefixes it opens on the desktop, as a JSON array.
  var EXTERNAL_LINK_PREFIXES = __PELMAR_LINK_PREFIXES__;

  function post(kind, fields) {
    var message = { key: KEY, kind: kind };
    for (var name in fields) message[name] = fields[name];
    handler.postMessage(JSON.stringify(message));
  }

  document.addEventListener('pelmar-ipc', function (event) {
    if (typeof event.detail !== 'string') return;
    post('command', { message: event.detail });
  });

  document.addEventListener('pelmar-print', function () {
    post('print_window', {});
  });

  function isExternal(url) {
    for (var i = 0; i < EXTERNAL_LINK_PREFIXES.length; i++) {
      if (url.indexOf(EXTERNAL_LINK_PREFIXES[i]) === 0) return true;
    }
    return false;
  }

  function baseTargetIsBlank() {
    var head = document.head;
    if (!head) return false;
    var bases = head.getElementsByTagName('base');
    for (var i = 0; i < bases.length; i++) {
      if (bases[i].getAttribute('target') === '_blank') return true;
    }
    return false;
  }

  // Only the first anchor on the way up from the clicked element decides.
  function onClick(event) {
    var node = event.target;
    while (node && !(node instanceof HTMLAnchorElement)) node = node.parentNode;
    if (!node || !node.hasAttribute('href')) return;
    var url = node.href;
    if (!isExternal(url)) return;
    var target = node.getAttribute('target');
    if (target === '_blank' || (target === null && baseTargetIsBlank())) {
      post('open_external_link', { url: url });
      event.preventDefault();
    }
  }

  function listen() {
    if (document.body) document.body.addEventListener('click', onClick, false);
  }

  if (document.readyState === 'loading') {
    document.addEventListener('DOMContentLoaded', listen);
  } else {
    listen();
  }
})();
