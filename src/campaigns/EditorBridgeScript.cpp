// The bridge script of the visual editor (kept as JavaScript source here so
// the library needs no resource file).
#include "campaigns/HtmlEditorView.h"

namespace qvnt {

const char *EditorBridgeScript() {
    return R"JS(
// The Messages editor's bridge. It runs in its own script world, never in
// the message's (whose scripts are off), and reports the document, the
// selection and the caret's element chain to the program.
(function () {
  'use strict';
  if (window.qvntEditor) return;
  var host = null;
  var savedRange = null;
  var blocks = {
    ADDRESS: 1, ARTICLE: 1, ASIDE: 1, BLOCKQUOTE: 1, BODY: 1, CENTER: 1, DD: 1, DIV: 1, DL: 1, DT: 1,
    FIELDSET: 1, FIGURE: 1, FOOTER: 1, FORM: 1, H1: 1, H2: 1, H3: 1, H4: 1, H5: 1, H6: 1, HEADER: 1,
    HR: 1, LI: 1, MAIN: 1, NAV: 1, OL: 1, P: 1, PRE: 1, SECTION: 1, TABLE: 1, TBODY: 1, TD: 1, TFOOT: 1,
    TH: 1, THEAD: 1, TR: 1, UL: 1
  };

  function serialiseRun(nodes) {
    var d = document.createElement('div');
    for (var i = 0; i < nodes.length; i++) d.appendChild(nodes[i].cloneNode(true));
    return d.innerHTML;
  }
  // The body as pieces: the run before the first element, the element, ...
  function pieces() {
    var out = [], run = [];
    if (!document.body) return out;
    var kids = document.body.childNodes;
    for (var i = 0; i < kids.length; i++) {
      var n = kids[i];
      if (n.nodeType === 1) {
        out.push(serialiseRun(run));
        run = [];
        out.push(n.outerHTML);
      } else {
        run.push(n);
      }
    }
    out.push(serialiseRun(run));
    return out;
  }
  function doctype() {
    var t = document.doctype;
    if (!t) return '';
    var s = '<!DOCTYPE ' + t.name;
    if (t.publicId) s += ' PUBLIC "' + t.publicId + '"';
    if (t.systemId) s += (t.publicId ? '' : ' SYSTEM') + ' "' + t.systemId + '"';
    return s + '>';
  }
  function serialised() {
    return doctype() + (document.doctype ? '\n' : '') + document.documentElement.outerHTML;
  }
  function caretElement() {
    var sel = window.getSelection();
    if (!sel || sel.rangeCount === 0) return null;
    var n = sel.anchorNode;
    if (!n) return null;
    return n.nodeType === 1 ? n : n.parentElement;
  }
  function nearestBlock(el) {
    while (el && el !== document.documentElement && !blocks[el.tagName]) el = el.parentElement;
    return el === document.documentElement ? null : el;
  }
  function chain() {
    var out = [];
    for (var el = nearestBlock(caretElement()); el && el !== document.documentElement; el = el.parentElement)
      out.push(el.tagName.toLowerCase());
    return out;
  }
  function selectionHtml() {
    var sel = window.getSelection();
    if (!sel || sel.rangeCount === 0 || sel.isCollapsed) return '';
    var d = document.createElement('div');
    d.appendChild(sel.getRangeAt(0).cloneContents());
    return d.innerHTML;
  }
  function restoreRange() {
    if (!savedRange) return;
    var sel = window.getSelection();
    sel.removeAllRanges();
    sel.addRange(savedRange);
  }

  // Reported at once: with the page's own scripts off, timers of this world
  // are not to be relied on. A mutation observer hands over one batch per
  // task, so a typed character costs one report.
  function reportChange() {
    if (host) host.changed(pieces(), serialised());
  }
  var changedSoon = reportChange;
  function reportCaret() {
    var sel = window.getSelection();
    if (sel && sel.rangeCount > 0) savedRange = sel.getRangeAt(0).cloneRange();
    if (host) host.caret(chain(), sel ? sel.toString() : '', selectionHtml());
  }

  window.qvntEditor = {
    exec: function (command, value) {
      window.focus();
      restoreRange();
      document.execCommand(command, false, value || null);
      changedSoon();
    },
    insertHtml: function (html) {
      window.focus();
      restoreRange();
      document.execCommand('insertHTML', false, html);
      changedSoon();
    },
    find: function (text) {
      var found = window.find(text, false, false, true, false, false, false);
      reportCaret();
      return found;
    },
    blockStyle: function (up, declaration, tags) {
      var el = nearestBlock(caretElement() || (savedRange && savedRange.startContainer.parentElement));
      if (tags) {
        var wanted = tags.toUpperCase().split(',');
        while (el && wanted.indexOf(el.tagName) < 0) el = el.parentElement;
      } else {
        for (var i = 0; i < up && el && el.parentElement && el.parentElement !== document.documentElement; i++)
          el = el.parentElement;
      }
      if (!el || el === document.documentElement) return false;
      var style = (el.getAttribute('style') || '').replace(/\s*;?\s*$/, '');
      el.setAttribute('style', (style ? style + '; ' : '') + declaration);
      changedSoon();
      return true;
    },
    picture: null,
    pictureStyle: function (declaration) {
      var img = window.qvntEditor.picture;
      if (!img) return;
      var style = (img.getAttribute('style') || '').replace(/(^|;)\s*float\s*:[^;]*/ig, '$1');
      style = style.replace(/^\s*;\s*/, '').replace(/\s*;?\s*$/, '');
      img.setAttribute('style', (style ? style + '; ' : '') + declaration);
      changedSoon();
    },
    deletePicture: function () {
      var img = window.qvntEditor.picture;
      if (img && img.parentNode) img.parentNode.removeChild(img);
      window.qvntEditor.picture = null;
      changedSoon();
    },
    readOnly: function (on) {
      document.designMode = on ? 'off' : 'on';
    },
    report: function () {
      if (host) host.loaded(pieces(), serialised());
      reportCaret();
    }
  };

  function start() {
    document.designMode = 'on';
    new MutationObserver(changedSoon).observe(document, {
      subtree: true, childList: true, characterData: true, attributes: true
    });
    document.addEventListener('selectionchange', reportCaret);
    document.addEventListener('contextmenu', function (e) {
      var img = e.target && e.target.tagName === 'IMG' ? e.target : null;
      window.qvntEditor.picture = img;
      if (host) host.contextMenu(!!img, img ? (img.style.cssFloat || '') : '');
      e.preventDefault();
    }, true);
    window.qvntEditor.report();
  }

  new QWebChannel(qt.webChannelTransport, function (channel) {
    host = channel.objects.qvntHost;
    if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', start);
    else start();
  });
})();
)JS";
}

} // namespace qvnt
