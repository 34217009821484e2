'use strict';
// A web service's signing page reduced to the ceremony. It gets the approval tokens from its own site, talks
// to the local signing server with the browser's WebSocket, has its site answer the client's tokens with hash
// tokens, and hands the site the final signed token. Every outcome, failures included, goes to /result.

const STEP_TIMEOUT_MS = 60000;

function show(text) {
  document.getElementById('status').textContent = text;
  console.log('ceremony: ' + text);
}

async function post(path, body) {
  const response = await fetch(path, {
    method: 'POST',
    headers: {'Content-Type': 'application/json'},
    body: JSON.stringify(body),
  });
  if (!response.ok) throw new Error(path + ': HTTP ' + response.status + ' ' + (await response.text()));
  return response.json();
}

// One connection to the signing server: the replies are read in order, one at a time.
class SigningSocket {
  static open(url) {
    return new Promise((resolve, reject) => {
      const ws = new WebSocket(url, 'execute');
      const socket = new SigningSocket(ws);
      ws.onopen = () => resolve(socket);
      ws.onerror = () => reject(new Error('cannot connect to ' + url));
    });
  }

  constructor(ws) {
    this.ws = ws;
    this.replies = [];
    this.waiting = null;
    this.closed = null;
    ws.onmessage = (event) => {
      this.replies.push(event.data);
      this.wake();
    };
    ws.onclose = (event) => {
      this.closed = 'the connection closed (' + event.code + ')';
      this.wake();
    };
  }

  wake() {
    if (this.waiting) {
      const resolve = this.waiting;
      this.waiting = null;
      resolve();
    }
  }

  send(request) {
    this.ws.send(JSON.stringify(request));
  }

  async next() {
    const deadline = Date.now() + STEP_TIMEOUT_MS;
    while (this.replies.length === 0) {
      if (this.closed) throw new Error(this.closed);
      const left = deadline - Date.now();
      if (left <= 0) throw new Error('no reply within ' + STEP_TIMEOUT_MS + ' ms');
      await new Promise((resolve) => {
        this.waiting = resolve;
        setTimeout(resolve, left);
      });
    }
    return JSON.parse(this.replies.shift());
  }

  // The next reply, which must be of that type; an ERROR reply fails with its code and text.
  async expect(type) {
    const reply = await this.next();
    if (reply.type === type) return reply;
    if (reply.type === 'ERROR') throw new Error('ERROR ' + reply.errCode + ': ' + reply.errMessage);
    throw new Error('expected ' + type + ', got ' + reply.type);
  }

  close() {
    this.ws.close();
  }
}

async function ceremony(state) {
  state.step = 'approvals';
  const approvals = await (await fetch('approvals')).json();
  state.step = 'connect';
  show('connecting to ' + approvals.server);
  const socket = await SigningSocket.open(approvals.server);
  try {
    state.step = 'VERSION';
    const version = await socket.expect('VERSION');
    show('signing server ' + version.version + ', ' + version.edition);
    state.step = 'params';
    socket.send({params: {ApprovalXML: approvals.approvalXml, ApprovalName: approvals.approvalName}});
    const list = await socket.expect('CERT_LIST');
    if (list.certList.length === 0) throw new Error('the user has no certificate');
    // The user picks a certificate; this user has one.
    const chosen = list.certList[0];
    show('signing as ' + chosen.subject);
    state.step = 'certName';
    socket.send({certName: {issuer: chosen.issuer, sn: chosen.sn}});
    await socket.expect('INFO');
    const outTokens = [];
    for (let i = 0; i < approvals.count; ++i) outTokens.push((await socket.expect('OUT_TOKEN')).outToken);
    state.step = 'answer';
    const answer = await post('answer', {outTokens});
    state.step = 'inToken';
    for (const inToken of answer.inTokens) socket.send({inToken});
    const done = await socket.expect('SIGNED_TOKEN');
    show('signed');
    return done.signedToken;
  } finally {
    socket.close();
  }
}

(async () => {
  const state = {step: 'start'};
  let result;
  try {
    result = {signedToken: await ceremony(state)};
  } catch (e) {
    show('failed at ' + state.step + ': ' + e.message);
    result = {step: state.step, error: e.message};
  }
  await post('result', result);
})();
