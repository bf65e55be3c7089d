// The bridge script of the visual editor (kept as JavaScript source here so
// the library needs no resource file).
#include "campaigns/HtmlEditorView.h"

namespace qvnt {

// Hands out one string literal, so the pointer stays valid for the whole run and must not be
// freed. The script needs QWebChannel and qt.webChannelTransport in its world before it runs, and
// a second run in the same page stops at the window.qvntEditor test, leaving the first bridge in
// place. Calls into the page go through window.qvntEditor; answers go to the channel object
// qvntHost. Once that object has arrived and the document is parsed, start() turns designMode on,
// installs the observer and the listeners, and has report() send loaded() followed by the state of
// the caret.
const char *EditorBridgeScript() {
    // The raw string ends at the first closing bracket followed by JS and a double quote, so that
    // sequence must not occur anywhere in the script. Backslashes in its regular expressions reach
    // the browser as written and must not be doubled.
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
  // ---- positions: offsets into the body's text (its text nodes in order,
  // those of style and script elements left out), the text the program
  // gets with every report.
  var unshown = { STYLE: 1, SCRIPT: 1, TEMPLATE: 1, NOSCRIPT: 1 };
  function textNodes() {
    var out = [];
    if (!document.body) return out;
    var w = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT, null);
    for (var n = w.nextNode(); n; n = w.nextNode()) {
      var el = n.parentElement;
      while (el && el !== document.body && !unshown[el.tagName]) el = el.parentElement;
      if (!el || el === document.body) out.push(n);
    }
    return out;
  }
  function bodyText() {
    return textNodes().map(function (n) { return n.nodeValue; }).join('');
  }
  // A range's boundary point as a position in bodyText().
  function positionOf(container, offset) {
    var nodes = textNodes(), pos = 0, i;
    if (container.nodeType === 3) {
      for (i = 0; i < nodes.length; i++) {
        if (nodes[i] === container) return pos + Math.min(offset, container.nodeValue.length);
        pos += nodes[i].nodeValue.length;
      }
      // A text node not counted: the point just before it.
      offset = Array.prototype.indexOf.call(container.parentNode.childNodes, container);
      container = container.parentNode;
      pos = 0;
    }
    var r = document.createRange();
    try { r.setStart(container, offset); } catch (e) { return -1; }
    for (i = 0; i < nodes.length && r.comparePoint(nodes[i], 0) < 0; i++) pos += nodes[i].nodeValue.length;
    return pos;
  }
  // The point at a position: at a border between two text nodes the start
  // of the next one (`forward`) or the end of the one before.
  function pointAt(pos, forward) {
    var nodes = textNodes(), at = 0;
    for (var i = 0; i < nodes.length; i++) {
      var len = nodes[i].nodeValue.length;
      if (forward ? pos < at + len : pos <= at + len) return { node: nodes[i], offset: Math.max(0, pos - at) };
      at += len;
    }
    if (nodes.length) {
      var last = nodes[nodes.length - 1];
      return { node: last, offset: last.nodeValue.length };
    }
    return { node: document.body, offset: document.body ? document.body.childNodes.length : 0 };
  }
  function selectPositions(start, end) {
    var a = pointAt(start, start !== end), b = start === end ? a : pointAt(end, false);
    var r = document.createRange();
    r.setStart(a.node, a.offset);
    r.setEnd(b.node, b.offset);
    var sel = window.getSelection();
    sel.removeAllRanges();
    sel.addRange(r);
    savedRange = r.cloneRange();
    var el = a.node.nodeType === 1 ? a.node : a.node.parentElement;
    if (el && el.scrollIntoView) el.scrollIntoView({ block: 'nearest' });
  }
  function reportSelection(sel) {
    if (!host || !host.selectionAt) return;
    var r = sel && sel.rangeCount > 0 ? sel.getRangeAt(0) : null;
    var block = caretBlock();
    host.selectionAt(r ? positionOf(r.startContainer, r.startOffset) : -1,
                     r ? positionOf(r.endContainer, r.endOffset) : -1,
                     r && sel.focusNode ? positionOf(sel.focusNode, sel.focusOffset) : -1,
                     block ? block.outerHTML : '');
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
    if (host) host.changed(pieces(), serialised(), bodyText());
  }
  var changedSoon = reportChange;
  var observer = null, outsideChanges = 0, tableMark = -1;
  function mutated() {
    ++outsideChanges;
    changedSoon();
  }
  function reportCaret() {
    var sel = window.getSelection();
    if (sel && sel.rangeCount > 0) savedRange = sel.getRangeAt(0).cloneRange();
    if (host) tableReport();
    reportSelection(sel);
    if (host) host.caret(chain(), sel ? sel.toString() : '', selectionHtml());
    reportFont();
  }

  // ---- the table tools: the program plans (TableEdit.h), the bridge carries
  // the plan out on the table's own elements. The table is edited as a copy
  // that then takes its place, so nothing outside it changes. The browser's
  // own insert command would be its undo step, but it drops the comments and
  // line breaks round the table; so the tools keep their own undo and redo.
  var tableTarget = null;
  function tableCellOf(node) {
    for (var el = node && (node.nodeType === 1 ? node : node.parentElement); el; el = el.parentElement)
      if ((el.tagName === 'TD' || el.tagName === 'TH') && el.parentElement && el.parentElement.tagName === 'TR')
        return el;
    return null;
  }
  function tableOfCell(cell) {
    return cell ? cell.parentElement.closest('table') : null;
  }
  // The node a range's end point stands at or in.
  function tablePointNode(container, offset, isEnd) {
    if (container.nodeType === 1 && container.childNodes.length) {
      var k = isEnd ? offset - 1 : offset;
      if (k >= 0 && k < container.childNodes.length) return container.childNodes[k];
    }
    return container;
  }
  function tableRange() {
    var sel = window.getSelection();
    if (sel && sel.rangeCount > 0 && tableCellOf(sel.getRangeAt(0).startContainer)) return sel.getRangeAt(0);
    return savedRange;
  }
  function tableShapeOf(table) {
    var rows = table.rows, out = [], last = null, g = -1;
    for (var r = 0; r < rows.length; r++) {
      if (rows[r].parentNode !== last) { last = rows[r].parentNode; g++; }
      var row = [g], cells = rows[r].cells;
      for (var i = 0; i < cells.length; i++) row.push(cells[i].colSpan, cells[i].rowSpan);
      out.push(row);
    }
    return out;
  }
  function tableReport() {
    var el = caretElement() || (savedRange && savedRange.startContainer.parentElement);
    var t = el ? el.closest('table') : null;
    if (host.tableCaret) host.tableCaret(!!t, t ? (t.getAttribute('border') || '') : '');
  }
  function tableRemoveWithSpace(node) {
    var before = node.previousSibling;
    if (before && before.nodeType === 3 && !/\S/.test(before.nodeValue)) before.parentNode.removeChild(before);
    node.parentNode.removeChild(node);
  }
  function tableHasContent(cell) {
    return cell.textContent.replace(/[\s\u00a0]+/g, '') !== '' ||
      !!cell.querySelector('img,table,hr,input,iframe,video,object,svg');
  }
  function tableEdgeIsBlock(cell, last) {
    var n = last ? cell.lastChild : cell.firstChild;
    while (n && n.nodeType === 3 && !/\S/.test(n.nodeValue)) n = last ? n.previousSibling : n.nextSibling;
    return !!(n && n.nodeType === 1 && blocks[n.tagName]);
  }
  function tableJoin(into, from) {
    var filled = tableHasContent(into);
    for (var i = 0; i < from.length; i++) {
      var c = from[i];
      if (!tableHasContent(c)) continue;
      if (!filled) { while (into.firstChild) into.removeChild(into.firstChild); }
      else if (!tableEdgeIsBlock(into, true) && !tableEdgeIsBlock(c, false)) into.appendChild(document.createElement('br'));
      while (c.firstChild) into.appendChild(c.firstChild);
      filled = true;
    }
  }
  function tableSpan(el, name, value) {
    if (value === 1) el.removeAttribute(name); else el.setAttribute(name, String(value));
  }
  function tablePlace(tr, el, prev) {
    if (prev) tr.insertBefore(el, prev.nextSibling);
    else tr.insertBefore(el, tr.cells.length ? tr.cells[0] : null);
  }
  function tableCaretTo(table, row, cell) {
    var tr = table && row >= 0 ? table.rows[row] : null;
    var td = tr && cell >= 0 ? tr.cells[cell] : null;
    var sel = window.getSelection();
    if (!td) return;
    var r = document.createRange();
    r.selectNodeContents(td);
    r.collapse(true);
    sel.removeAllRanges();
    sel.addRange(r);
    savedRange = r.cloneRange();
  }
  // Puts `replacement` (or nothing) where `table` is, as one step of the
  // tools' own undo; returns the table now in the page.
  var tableUndo = [], tableRedo = [];
  function tableReplace(table, replacement) {
    var parent = table.parentNode, next = table.nextSibling;
    if (replacement) parent.replaceChild(replacement, table); else parent.removeChild(table);
    tableUndo.push({ parent: parent, before: table, after: replacement, next: next });
    tableRedo = [];
    tableSettled();
    return replacement;
  }
  // The tools' undo and redo hold while nothing else changed the page since;
  // after another edit the browser's own undo is all there is.
  function tableSettled() {
    if (observer) observer.takeRecords();
    tableMark = outsideChanges;
    reportChange();
  }
  function tableHistory(undo) {
    var from = undo ? tableUndo : tableRedo, to = undo ? tableRedo : tableUndo;
    if (tableMark !== outsideChanges) { tableUndo = []; tableRedo = []; return false; }
    var e = from.pop();
    if (!e || !e.parent.isConnected) return false;
    if (e.nodes) {
      swapRun(e, undo);
    } else if (undo) {
      if (e.after) e.parent.replaceChild(e.before, e.after);
      else e.parent.insertBefore(e.before, e.next && e.next.parentNode === e.parent ? e.next : null);
    } else {
      if (e.after) e.parent.replaceChild(e.after, e.before);
      else e.parent.removeChild(e.before);
    }
    to.push(e);
    tableSettled();
    reportCaret();
    return true;
  }
  // A step of the text tools: the nodes of `parent` between `prev` and
  // `next` as they were (before) and as the tool left them (after).
  function swapRun(e, undo) {
    var out = undo ? e.after : e.before, back = undo ? e.before : e.after;
    out.forEach(function (n) { if (n.parentNode) n.parentNode.removeChild(n); });
    var ref = e.next && e.next.parentNode === e.parent ? e.next : null;
    back.forEach(function (n) { e.parent.insertBefore(n, ref); });
  }
  function tableCellIndex(cell) {
    return cell ? [cell.parentElement.rowIndex, cell.cellIndex] : [-1, -1];
  }

  window.qvntEditor = {
    exec: function (command, value) {
      window.focus();
      if ((command === 'undo' || command === 'redo') && tableHistory(command === 'undo')) return;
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
    select: function (start, end) {
      window.focus();
      selectPositions(start, end);
      reportCaret();
    },
    // Replaces what stands between two positions, when it is still what
    // the caller saw there; false (and nothing changed) otherwise.
    replaceText: function (start, end, expected, html) {
      if (start < 0 || end < start || bodyText().substring(start, end) !== expected) return false;
      if (document.designMode !== 'on') return false;
      window.focus();
      selectPositions(start, end);
      document.execCommand('insertHTML', false, html);
      changedSoon();
      reportCaret();
      return true;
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
    tableShape: function () {
      tableTarget = null;
      var range = tableRange();
      if (!range) return '';
      var a = tableCellOf(tablePointNode(range.startContainer, range.startOffset, false));
      var table = tableOfCell(a);
      if (!table) return '';
      // The other end: its cell in this table (from a nested table, the cell holding that table).
      var f = tableCellOf(tablePointNode(range.endContainer, range.endOffset, !range.collapsed));
      while (f && tableOfCell(f) !== table) f = tableCellOf(tableOfCell(f).parentElement);
      var shape = tableShapeOf(table);
      tableTarget = { table: table, key: JSON.stringify(shape) };
      return JSON.stringify({ shape: shape, anchor: tableCellIndex(a), focus: tableCellIndex(f || a) });
    },
    tableApply: function (plan) {
      var t = tableTarget;
      tableTarget = null;
      if (!t || !plan.ok || !t.table.isConnected || JSON.stringify(tableShapeOf(t.table)) !== t.key) return false;
      if (plan.removeTable) {
        tableReplace(t.table, null);
        reportCaret();
        return true;
      }
      var copy = t.table.cloneNode(true);
      var rows = Array.prototype.slice.call(copy.rows);
      var cells = rows.map(function (tr) { return Array.prototype.slice.call(tr.cells); });
      var keep = new Set();
      plan.rows.forEach(function (pr) {
        var tr;
        if (pr.src >= 0) tr = rows[pr.src];
        else {
          var like = rows[pr.like];
          tr = like.cloneNode(false);
          tr.removeAttribute('id');
          like.parentNode.insertBefore(tr, pr.after ? like.nextSibling : like);
        }
        keep.add(tr);
        var prev = null;
        pr.cells.forEach(function (pc) {
          var el;
          if (pc.src) {
            el = cells[pc.src[0]][pc.src[1]];
            if (pc.src[0] !== pr.src) tablePlace(tr, el, prev);
          } else {
            el = cells[pc.like[0]][pc.like[1]].cloneNode(false);
            el.removeAttribute('id');
            el.removeAttribute('colspan');
            el.removeAttribute('rowspan');
            el.innerHTML = '&nbsp;';
            tablePlace(tr, el, prev);
          }
          keep.add(el);
          if (pc.cs >= 0) tableSpan(el, 'colspan', pc.cs);
          if (pc.rs >= 0) tableSpan(el, 'rowspan', pc.rs);
          tableJoin(el, pc.joins.map(function (j) { return cells[j[0]][j[1]]; }));
          prev = el;
        });
      });
      cells.forEach(function (row) {
        row.forEach(function (el) { if (!keep.has(el) && el.parentNode) tableRemoveWithSpace(el); });
      });
      rows.forEach(function (tr) { if (!keep.has(tr) && tr.parentNode) tableRemoveWithSpace(tr); });
      tableCaretTo(tableReplace(t.table, copy), plan.caret[0], plan.caret[1]);
      reportCaret();
      return true;
    },
    tableBorder: function (value) {
      var range = tableRange();
      var el = range ? tablePointNode(range.startContainer, range.startOffset, false) : null;
      if (el && el.nodeType !== 1) el = el.parentElement;
      var table = el ? el.closest('table') : null;
      if (!table) return false;
      var at = tableCellIndex(tableOfCell(tableCellOf(el)) === table ? tableCellOf(el) : null);
      var copy = table.cloneNode(true);
      copy.setAttribute('border', value);
      tableCaretTo(tableReplace(table, copy), at[0], at[1]);
      reportCaret();
      return true;
    },
    readOnly: function (on) {
      document.designMode = on ? 'off' : 'on';
    },
    report: function () {
      if (host) host.loaded(pieces(), serialised(), bodyText());
      reportCaret();
    }
  };

  // ---- the text tools: fonts, sizes, borders ----
  var fontMark = 'qvnt-font-mark';
  // The declarations of a style attribute, split where a ';' ends one.
  function declarations(style) {
    var parts = [], cur = '', quote = '', depth = 0;
    for (var i = 0; i < style.length; i++) {
      var c = style.charAt(i);
      if (quote) { if (c === quote) quote = ''; }
      else if (c === '"' || c === "'") quote = c;
      else if (c === '(') depth++;
      else if (c === ')') depth--;
      else if (c === ';' && depth <= 0) { parts.push(cur.trim()); cur = ''; continue; }
      cur += c;
    }
    parts.push(cur.trim());
    return parts.filter(function (p) { return p.length > 0; });
  }
  function propertyTest(prop) {
    if (prop === 'border') return function (name) {
      return /^border(-(top|right|bottom|left))?(-(width|style|color))?$/.test(name);
    };
    return function (name) { return name === prop; };
  }
  // Takes the declarations `test` names off, then adds `declaration`; the
  // element's other declarations stay as written.
  function setDeclaration(el, test, declaration) {
    var all = declarations(el.getAttribute('style') || '');
    var kept = all.filter(function (d) {
      return !test(d.split(':')[0].trim().toLowerCase());
    });
    if (!declaration && kept.length === all.length) return; // nothing of it there: the style stays as written
    if (declaration) kept.push(declaration);
    if (kept.length) el.setAttribute('style', kept.join('; ') + ';');
    else el.removeAttribute('style');
  }
  // The element the selection starts in (a selection of whole runs starts
  // in their parent, before the first of them).
  function fontElement() {
    var sel = window.getSelection();
    if (!sel || sel.rangeCount === 0) return null;
    var r = sel.getRangeAt(0), n = r.startContainer;
    if (n.nodeType === 1 && r.startOffset < n.childNodes.length) n = n.childNodes[r.startOffset];
    return n.nodeType === 1 ? n : n.parentElement;
  }
  function reportFont() {
    if (!host || !host.fontAt) return;
    var el = fontElement();
    if (!el) { host.fontAt('', ''); return; }
    var cs = window.getComputedStyle(el);
    host.fontAt(cs.fontFamily || '', cs.fontSize || '');
  }
  // The browser's own font command marks the selected runs (it splits them
  // at every element boundary); each mark then becomes a span of ours.
  function markSelection(prop) {
    var query = prop === 'font-family' ? 'font[face="' + fontMark + '"], [style*="' + fontMark + '"]'
                                       : 'font[size="7"], [style*="xxx-large"]';
    var before = Array.prototype.slice.call(document.querySelectorAll(query));
    document.execCommand('styleWithCSS', false, false);
    if (prop === 'font-family') document.execCommand('fontName', false, fontMark);
    else document.execCommand('fontSize', false, '7');
    return Array.prototype.slice.call(document.querySelectorAll(query)).filter(function (el) {
      return before.indexOf(el) < 0;
    });
  }
  function styleRuns(prop, value) {
    var test = propertyTest(prop), declaration = prop + ': ' + value;
    var attr = prop === 'font-family' ? 'face' : 'size';
    var runs = [];
    markSelection(prop).forEach(function (el) {
      if (el.tagName === 'FONT' && el.attributes.length === 1) {
        var span = document.createElement('span');
        span.setAttribute('style', declaration + ';');
        while (el.firstChild) span.appendChild(el.firstChild);
        el.parentNode.replaceChild(span, el);
        runs.push(span);
      } else {
        if (el.tagName === 'FONT') el.removeAttribute(attr);
        setDeclaration(el, test, declaration);
        runs.push(el);
      }
    });
    // The new value wins over what the runs held inside.
    runs.forEach(function (run) {
      Array.prototype.forEach.call(run.querySelectorAll('[style]'), function (d) { setDeclaration(d, test, ''); });
      Array.prototype.forEach.call(run.querySelectorAll('font[' + attr + ']'), function (f) { f.removeAttribute(attr); });
    });
    if (runs.length) {
      var r = document.createRange();
      r.setStartBefore(runs[0]);
      r.setEndAfter(runs[runs.length - 1]);
      var sel = window.getSelection();
      sel.removeAllRanges();
      sel.addRange(r);
    }
    return runs.length > 0;
  }
  function selectedPicture() {
    var sel = window.getSelection();
    var r = sel && sel.rangeCount > 0 ? sel.getRangeAt(0) : savedRange;
    if (r && r.startContainer === r.endContainer && r.startContainer.nodeType === 1 &&
        r.endOffset === r.startOffset + 1) {
      var n = r.startContainer.childNodes[r.startOffset];
      if (n && n.tagName === 'IMG') return n;
    }
    return null;
  }
  function caretBlock() {
    var el = nearestBlock(caretElement() || (savedRange && savedRange.startContainer.parentElement));
    return el && el !== document.body ? el : null;
  }
  // The text tools' changes are steps of the bridge's own undo and redo
  // (the table tools' history): the browser's undo cannot take back the
  // spans that take its marks' place, and would leave them empty.
  function textStepStart(nodes) {
    var parent = nodes[0].parentNode;
    return {
      parent: parent, prev: nodes[0].previousSibling, next: nodes[nodes.length - 1].nextSibling, nodes: true,
      before: nodes.map(function (n) { return n.cloneNode(true); }), after: []
    };
  }
  function textStepEnd(step) {
    for (var n = step.prev && step.prev.parentNode === step.parent ? step.prev.nextSibling : step.parent.firstChild;
         n && n !== step.next; n = n.nextSibling)
      step.after.push(n);
    tableUndo.push(step);
    tableRedo = [];
    tableSettled();
  }
  // What a change of the selection can reach: the element round all of it,
  // or the body's own children it touches.
  function reachedNodes(range) {
    var c = range.commonAncestorContainer;
    if (c.nodeType !== 1) c = c.parentNode;
    if (c && c !== document.body && c !== document.documentElement && document.body.contains(c)) return [c];
    var out = [];
    for (var k = document.body.firstChild; k; k = k.nextSibling)
      if (range.intersectsNode(k)) out.push(k);
    return out;
  }
  window.qvntEditor.styleSelection = function (prop, value) {
    window.focus();
    restoreRange();
    var sel = window.getSelection();
    if (!sel || sel.rangeCount === 0) return false;
    var done = false;
    if (sel.isCollapsed) {
      var block = caretBlock();
      if (block) {
        var one = textStepStart([block]);
        setDeclaration(block, propertyTest(prop), prop + ': ' + value);
        textStepEnd(one);
        done = true;
      }
    } else {
      var reached = reachedNodes(sel.getRangeAt(0));
      var step = reached.length ? textStepStart(reached) : null;
      done = styleRuns(prop, value);
      if (step) textStepEnd(step);
    }
    changedSoon();
    reportCaret();
    return done;
  };
  window.qvntEditor.border = function (value) {
    window.focus();
    restoreRange();
    var target = selectedPicture() || caretBlock();
    if (!target) return false;
    var step = textStepStart([target]);
    setDeclaration(target, propertyTest('border'), value ? 'border: ' + value : '');
    textStepEnd(step);
    changedSoon();
    return true;
  };

  function start() {
    document.designMode = 'on';
    observer = new MutationObserver(mutated);
    observer.observe(document, {
      subtree: true, childList: true, characterData: true, attributes: true
    });
    document.addEventListener('selectionchange', reportCaret);
    // Ctrl+Z and Ctrl+Y (Ctrl+Shift+Z) reach the table tools' own steps first.
    document.addEventListener('keydown', function (e) {
      if (!(e.ctrlKey || e.metaKey) || e.altKey) return;
      var k = (e.key || '').toLowerCase();
      var undo = k === 'z' && !e.shiftKey, redo = k === 'y' || (k === 'z' && e.shiftKey);
      if ((undo || redo) && tableHistory(undo)) e.preventDefault();
    }, true);
    // A click on a picture selects it, as in a word processor: Delete then
    // takes the picture, not a letter next to where the caret was.
    document.addEventListener('click', function (e) {
      var img = e.target && e.target.tagName === 'IMG' ? e.target : null;
      if (!img || !img.isContentEditable) return;
      var r = document.createRange();
      r.selectNode(img);
      var sel = window.getSelection();
      sel.removeAllRanges();
      sel.addRange(r);
    }, true);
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
