// The page side of the desktop UI layer. The program renders the page in C++ and sends each
// render as one patch of DOM mutations; this script applies them and sends the page's events
// back. It runs in its own script world ("tavlo"): the page itself runs no script at all.
//
// Patch: {"rev":N,"seq":S,"reset":bool,"m":[mutation...]}, mutations as short arrays:
//   ["n",parent,before,id,svg,tree]    build a new subtree and insert it (before 0: append);
//                                      its nodes take the ids id, id + 1, ... in document order;
//                                      svg: the parent is inside an svg element. A tree is a
//                                      text node's text or [tag,[name,value,...],handler bits,
//                                      value or 0,[tree...]], the bits naming the data-h-<type>
//                                      attributes (1 click, 2 input, 4 change, 8 mousedown)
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
    const HANDLER_TYPES = ['click', 'input', 'change', 'mousedown'];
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

    // Builds a detached subtree; ids are given in document order from `ids.next`.
    function build(tree, svg, ids) {
        const id = ids.next++;
        let n;
        if (typeof tree === 'string') {
            n = document.createTextNode(tree);
        } else {
            const tag = tree[0];
            const inSvg = svg || tag === 'svg';
            n = inSvg ? document.createElementNS(SVG_NS, tag) : document.createElement(tag);
            const attrs = tree[1];
            for (let i = 0; i + 1 < attrs.length; i += 2) {
                n.setAttribute(attrs[i], attrs[i + 1]);
            }
            const bits = tree[2];
            for (let b = 0; b < HANDLER_TYPES.length; ++b) {
                if (bits & (1 << b)) {
                    n.setAttribute('data-h-' + HANDLER_TYPES[b], String(id));
                }
            }
            for (const child of tree[4]) {
                n.appendChild(build(child, inSvg, ids));
            }
            // After the children, so a select finds the option it is set to.
            if (typeof tree[3] === 'string') {
                n.value = tree[3];
            }
        }
        n[ID] = id;
        nodes.set(id, n);
        return n;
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
                case 'n': {
                    const parent = node(m[1]);
                    const before = m[2] === 0 ? null : node(m[2]);
                    parent.insertBefore(build(m[5], m[4] === 1, {next: m[3]}), before);
                    break;
                }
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
