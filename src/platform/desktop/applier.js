// The page side of the desktop UI layer. The program renders the page in C++ and sends each
// render as one patch of DOM mutations; this script applies them and sends the page's events
// back. It runs in its own script world ("tavlo"): the page itself runs no script at all.
//
// Patch: {"rev":N,"seq":S,"reset":bool,"m":[mutation...]}, mutations as short arrays:
//   ["e",id,tag,svg,[name,value,...]]  create a detached element with attributes
//   ["t",id,text]                      create a detached text node
//   ["i",parent,id,before]             insert a new node (before 0: append)
//   ["m",parent,id,before]             move an existing node
//   ["r",id]                           remove a node and its subtree
//   ["a",id,name,value] / ["x",id,name]  set / remove an attribute
//   ["s",id,text]                      set a text node's text
//   ["v",id,value]                     set the value property
// Text reaches the DOM only through createTextNode and node data, attributes through
// setAttribute: nothing here parses markup.
//
// Event: {"type","ids","value","seq","rev"}: the handler ids (data-h-<type>) from the target up,
// the target's current value, the latest input sequence number and the patch shown.
(() => {
    'use strict';
    const SVG_NS = 'http://www.w3.org/2000/svg';
    const ROOT_ID = 1;
    const ID = Symbol('tavlo-node-id');
    const nodes = new Map();
    let rev = 0;
    let seq = 0;

    function mountPoint() {
        let root = nodes.get(ROOT_ID);
        if (root === undefined) {
            root = document.body;
            nodes.set(ROOT_ID, root);
        }
        return root;
    }

    function node(id) {
        const n = nodes.get(id);
        if (n === undefined) {
            throw new Error('no node ' + id);
        }
        return n;
    }

    function forget(n) {
        const walker = document.createTreeWalker(n, NodeFilter.SHOW_ELEMENT | NodeFilter.SHOW_TEXT);
        for (let c = n; c !== null; c = walker.nextNode()) {
            const id = c[ID];
            if (id !== undefined) {
                nodes.delete(id);
            }
        }
    }

    function apply(text) {
        const patch = JSON.parse(text);
        // A render made before the operator's latest keystroke reached the program must not
        // put an older value back into the field being typed in.
        const stale = patch.seq < seq;
        const focused = document.activeElement;
        if (patch.reset) {
            const root = mountPoint();
            root.replaceChildren();
            nodes.clear();
            nodes.set(ROOT_ID, root);
        }
        for (const m of patch.m) {
            switch (m[0]) {
                case 'e': {
                    const el = m[3] ? document.createElementNS(SVG_NS, m[2])
                                    : document.createElement(m[2]);
                    const attrs = m[4];
                    for (let i = 0; i + 1 < attrs.length; i += 2) {
                        el.setAttribute(attrs[i], attrs[i + 1]);
                    }
                    el[ID] = m[1];
                    nodes.set(m[1], el);
                    break;
                }
                case 't': {
                    const t = document.createTextNode(m[2]);
                    t[ID] = m[1];
                    nodes.set(m[1], t);
                    break;
                }
                case 'i':
                case 'm':
                    node(m[1]).insertBefore(node(m[2]), m[3] === 0 ? null : node(m[3]));
                    break;
                case 'r': {
                    const n = node(m[1]);
                    n.remove();
                    forget(n);
                    break;
                }
                case 'a':
                    node(m[1]).setAttribute(m[2], m[3]);
                    break;
                case 'x':
                    node(m[1]).removeAttribute(m[2]);
                    break;
                case 's':
                    node(m[1]).data = m[2];
                    break;
                case 'v': {
                    const n = node(m[1]);
                    if ((n === focused && stale) || n.value === m[2]) {
                        break;
                    }
                    n.value = m[2];
                    break;
                }
                default:
                    throw new Error('unknown mutation ' + m[0]);
            }
        }
        rev = patch.rev;
        return rev;
    }

    function post(type, event) {
        const attr = 'data-h-' + type;
        const ids = [];
        for (let n = event.target; n !== null && n.nodeType === Node.ELEMENT_NODE;
             n = n.parentNode) {
            const v = n.getAttribute(attr);
            if (v !== null) {
                ids.push(Number(v));
            }
        }
        if (ids.length === 0) {
            return;
        }
        if (type === 'input' || type === 'change') {
            seq += 1;
        }
        const t = event.target;
        const value = t !== null && typeof t.value === 'string' ? t.value : '';
        window.webkit.messageHandlers.tavlo.postMessage(
            JSON.stringify({type, ids, value, seq, rev}));
    }

    for (const type of ['click', 'input', 'change', 'mousedown']) {
        document.addEventListener(type, (event) => post(type, event), true);
    }
    // A form would navigate; the page never does.
    document.addEventListener('submit', (event) => event.preventDefault(), true);

    globalThis.tavloApply = apply;
})();
