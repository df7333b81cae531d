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
//                                      attributes (1 click, 2 input, 4 change, 8 mousedown,
//                                      16 view)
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
//
// View: an element with a view handler (a long list drawn in part) is told where it stands, in a
// message of type "view" with "view":{"top","height","item"}: how far its top lies above the top
// of the visible part of the area that scrolls it, that part's height, and the average height of
// its children that are not spacers (data-spacer). It is measured at most once per animation
// frame, after a scroll, a resize or a patch, and sent when it or the patch shown changed. A
// patch that changes the height of the spacer above such a list keeps the first item in view
// where it was: the spacer stands for items already there, so the list must not seem to move.
//
// Beat: every infinite CSS animation of the page runs from one origin, whenever its element
// appeared, so animations whose periods are whole beats step together. Each step costs the
// window a repaint and WebKit a run of display frames after it; one clock makes that once a beat
// however many elements pulse. The program's once-a-second patches repaint too: a patch that
// comes a beat after the one before moves the origin onto it (by whole beats and the drift of
// the program's timer), so a step and a tick share one repaint.
(() => {
    'use strict';
    const SVG_NS = 'http://www.w3.org/2000/svg';
    const ROOT_ID = 1;
    const ID = Symbol('tavlo-node-id');
    const HANDLER_TYPES = ['click', 'input', 'change', 'mousedown', 'view'];
    const VIEW = 'data-h-view';
    const VIEW_BIT = 1 << HANDLER_TYPES.indexOf('view');
    const nodes = new Map();
    let rev = 0;
    let seq = 0;
    const lastView = new WeakMap();  // element -> the report last sent for it
    let viewFrame = 0;
    const resizes = new ResizeObserver(() => scheduleViews());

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
            if (c.nodeType === Node.ELEMENT_NODE && c.hasAttribute(VIEW)) {
                resizes.unobserve(c);
            }
        }
    }

    // ---- view reports ----

    // The visible part of the area that scrolls `n`: its nearest scrolling ancestor, or the window.
    function visibleArea(n) {
        for (let p = n.parentElement; p !== null; p = p.parentElement) {
            const overflow = getComputedStyle(p).overflowY;
            if (overflow === 'auto' || overflow === 'scroll' || overflow === 'overlay') {
                return {scroller: p, top: p.getBoundingClientRect().top + p.clientTop,
                        height: p.clientHeight};
            }
        }
        return {scroller: document.scrollingElement, top: 0, height: window.innerHeight};
    }

    function isItem(c) {
        return !c.hasAttribute('data-spacer');
    }

    function itemHeight(n) {
        let first = null;
        let last = null;
        let count = 0;
        for (const c of n.children) {
            if (isItem(c)) {
                first = first || c;
                last = c;
                count += 1;
            }
        }
        if (count === 0) {
            return 0;
        }
        return (last.getBoundingClientRect().bottom - first.getBoundingClientRect().top) / count;
    }

    function round(x) {
        return Math.round(x * 100) / 100;
    }

    function sendViews() {
        viewFrame = 0;
        for (const n of document.querySelectorAll('[' + VIEW + ']')) {
            const area = visibleArea(n);
            const view = {top: round(area.top - n.getBoundingClientRect().top),
                          height: round(area.height), item: round(itemHeight(n))};
            // The program reads a report against the patch shown: a new patch needs one too.
            const text = rev + ' ' + JSON.stringify(view);
            if (lastView.get(n) === text) {
                continue;
            }
            lastView.set(n, text);
            window.webkit.messageHandlers.tavlo.postMessage(JSON.stringify(
                {type: 'view', ids: [Number(n.getAttribute(VIEW))], value: '', seq, rev, view}));
        }
    }

    function scheduleViews() {
        if (viewFrame === 0) {
            viewFrame = requestAnimationFrame(sendViews);
        }
    }

    // The first item of each view element that is in sight, with its place and the height of
    // the spacer above it.
    function viewAnchors() {
        const anchors = [];
        for (const n of document.querySelectorAll('[' + VIEW + ']')) {
            const area = visibleArea(n);
            for (const c of n.children) {
                if (!isItem(c)) {
                    continue;
                }
                const r = c.getBoundingClientRect();
                if (r.bottom > area.top && r.top < area.top + area.height) {
                    anchors.push({list: n, item: c, top: r.top, above: spacerAbove(n),
                                  scroller: area.scroller});
                    break;
                }
            }
        }
        return anchors;
    }

    function spacerAbove(n) {
        const s = n.querySelector(':scope > [data-spacer="above"]');
        return s === null ? '' : s.style.height;
    }

    function keepAnchors(anchors) {
        for (const a of anchors) {
            if (a.item.parentNode !== a.list || !a.list.isConnected ||
                spacerAbove(a.list) === a.above) {
                continue;
            }
            const moved = a.item.getBoundingClientRect().top - a.top;
            if (Math.abs(moved) >= 0.5) {
                a.scroller.scrollTop += moved;
            }
        }
    }

    // ---- beat ----

    const BEAT_MS = 1000;
    // How far from a beat a patch may come and still count as the next tick of a timer.
    const TICK_SLACK_MS = 150;
    let beatOrigin = null;  // on the document timeline, in milliseconds
    let lastPatchAt = null;

    function isPulse(animation) {
        return animation instanceof CSSAnimation && animation.effect !== null &&
            animation.effect.getTiming().iterations === Infinity;
    }

    function startOnBeat(pulses) {
        if (pulses.length === 0) {
            return;
        }
        if (beatOrigin === null) {
            beatOrigin = document.timeline.currentTime;
        }
        for (const animation of pulses) {
            if (animation.startTime !== beatOrigin) {
                animation.startTime = beatOrigin;
            }
        }
    }

    // After a patch that changed the page, applied at `patchAt` on the document timeline.
    function keepBeat(patchAt) {
        const previous = lastPatchAt;
        lastPatchAt = patchAt;
        // Reading them brings the page's style up to date: the pulses the patch started are there.
        const pulses = document.getAnimations().filter(isPulse);
        if (pulses.length === 0) {
            return;
        }
        if (beatOrigin !== null && previous !== null &&
            Math.abs(patchAt - previous - BEAT_MS) <= TICK_SLACK_MS) {
            beatOrigin = patchAt - Math.round((patchAt - beatOrigin) / BEAT_MS) * BEAT_MS;
        }
        startOnBeat(pulses);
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
            if (bits & VIEW_BIT) {
                resizes.observe(n);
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
        const anchors = patch.reset ? [] : viewAnchors();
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
                    if (m[2] === VIEW) {
                        resizes.observe(node(m[1]));
                    }
                    break;
                case 'x':
                    node(m[1]).removeAttribute(m[2]);
                    if (m[2] === VIEW) {
                        resizes.unobserve(node(m[1]));
                    }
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
        keepAnchors(anchors);
        if (patch.m.length > 0) {
            keepBeat(document.timeline.currentTime);
        }
        rev = patch.rev;
        scheduleViews();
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
    // A pulse that no patch started (the operator's motion setting changed, say).
    document.addEventListener(
        'animationstart', (event) => startOnBeat(event.target.getAnimations().filter(isPulse)),
        true);
    // Scrolling of any element reaches the document in the capture phase.
    document.addEventListener('scroll', scheduleViews, {capture: true, passive: true});
    window.addEventListener('resize', scheduleViews);
    // A form would navigate; the page never does.
    document.addEventListener('submit', (event) => event.preventDefault(), true);

    globalThis.tavloApply = apply;
})();
