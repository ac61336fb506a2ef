"""Loopback fakes of the services the program talks to, for tests.

Roles: "accounts" runs a production and a staging listener of the accounts service, each with
its own state. Every listener speaks HTTPS with a certificate from a throwaway CA made at start
(written to DIR/ca.pem; DIR/other-ca.pem is a second CA that signed nothing, for the untrusted
case; DIR/server-spki.txt is the Base64 SHA-256 of the server key, for browsers). The certificate names 127.0.0.1 both as an IP address and as a DNS name.

Role "git" is the company remote on its own free port: smart HTTP over TLS through
`git http-backend` (its answer sent on as it comes, chunked), Basic authentication against a user
name and token the tests set.

Role "gitlab" is two GitLab instances with their own state: the hosted service (on
--gitlab-hosted-port, which the test build's hosted host names when it is 47444) and a
self-managed one on a free port. Their test endpoints: reset, requests, fault as below; seed
{"users": {token: name}, "refreshTokens": {token: name}, "protected": {project: record|null},
"clientId"}; GET /_test/state. Both also keep the browser's authorize page, the code exchange,
project access tokens and git over HTTP for their projects (seed "deny", "gitRoot"; the state
adds "projectTokens"), see GitLabWithTokens.

Usage: fake_services.py --dir DIR [--accounts-ports PROD,STAGING] [--gitlab-hosted-port PORT]
A port of 0 (the default) takes a free one. When ready, one line goes to standard output:
  ready accounts=PROD,STAGING git=GIT gitlab=HOSTED,SELF
The fakes run until their standard input ends (the test program that started them exits).

Test endpoints under /_test/ (not recorded):
  POST /_test/reset      forget all state, records and faults
  GET  /_test/requests   the recorded requests: method, path, headers, body (raw text)
  GET  /_test/last-code  {"code", "email"} of the last e-mailed sign-in code
  POST /_test/seed       {"accounts": [...], "companies": [...], "invites": [...],
                          "credential": {...}, "sessions": {token: email}} merged into the state
  The browser ceremony: /v1/auth/browser/start answers {id, url} with url this listener's page
  /ceremony/<id>, which redirects (302) to http://127.0.0.1:<port>/done?request=<id> and
  &code=<c> (sign-in) or &outcome=registered (registration; a passkey is added); seed
  "ceremonyQuery" replaces that last part, "ceremonyAccount" names who signs in. The exchange
  checks the verifier against the started challenge, once per ceremony.
  POST /_test/fault      {"path", "method"?, "status"?, "body"?, "content_type"?, "location"?,
                          "size"?, "delay"?, "once"?}: requests to that path get this reply
                          instead (a delay without a status only delays the real reply)
"""

import argparse
import base64
import datetime
import errno
import hashlib
import http.server
import ipaddress
import json
import os
import secrets
import socketserver
import ssl
import subprocess
import sys
import threading
import time
import urllib.parse

from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.hazmat.primitives.asymmetric.ed25519 import Ed25519PrivateKey
from cryptography.x509.oid import ExtendedKeyUsageOID, NameOID

# The test build trusts the public half of this attestation key.
SERVICE_SEED = bytes([
    0xcc, 0x91, 0x14, 0x01, 0x19, 0xfb, 0x2b, 0x2b, 0xde, 0x6c, 0xc9, 0x38, 0x62, 0x8d, 0x9e, 0x32,
    0xe9, 0x65, 0x4c, 0x2b, 0x78, 0x4d, 0x40, 0x75, 0x50, 0xf5, 0x57, 0x60, 0xec, 0x6c, 0x9d, 0x58])


def b64url(data):
    return base64.urlsafe_b64encode(data).rstrip(b'=').decode()


def validity(builder):
    now = datetime.datetime.now(datetime.timezone.utc)
    return builder.not_valid_before(now - datetime.timedelta(days=1)).not_valid_after(
        now + datetime.timedelta(days=30))


def make_ca(name):
    key = ec.generate_private_key(ec.SECP256R1())
    subject = x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, name)])
    builder = (x509.CertificateBuilder().subject_name(subject).issuer_name(subject)
               .public_key(key.public_key()).serial_number(x509.random_serial_number())
               .add_extension(x509.BasicConstraints(ca=True, path_length=0), critical=True)
               .add_extension(x509.KeyUsage(False, False, False, False, False, True, True, False,
                                            False), critical=True))
    return key, validity(builder).sign(key, hashes.SHA256())


def make_leaf(ca_key, ca_cert):
    key = ec.generate_private_key(ec.SECP256R1())
    names = [x509.IPAddress(ipaddress.ip_address('127.0.0.1')), x509.DNSName('127.0.0.1')]
    builder = (x509.CertificateBuilder()
               .subject_name(x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, '127.0.0.1')]))
               .issuer_name(ca_cert.subject).public_key(key.public_key())
               .serial_number(x509.random_serial_number())
               .add_extension(x509.SubjectAlternativeName(names), critical=False)
               .add_extension(x509.ExtendedKeyUsage([ExtendedKeyUsageOID.SERVER_AUTH]),
                              critical=False))
    return key, validity(builder).sign(ca_key, hashes.SHA256())


def pem(cert):
    return cert.public_bytes(serialization.Encoding.PEM)


def key_fingerprint(line):
    # SHA-256 of the key line's type and key text joined by one blank, as hex.
    return hashlib.sha256(' '.join(line.split()[:2]).encode()).hexdigest()


def now_text():
    stamp = datetime.datetime.now(datetime.timezone.utc).replace(microsecond=0)
    return stamp.isoformat().replace('+00:00', 'Z')


class State:
    def __init__(self):
        self.lock = threading.Lock()
        self.reset()

    def reset(self):
        self.accounts = {}     # e-mail -> account record
        self.codes = {}        # e-mail -> code
        self.last_code = None  # (e-mail, code)
        self.sessions = {}     # token -> e-mail
        self.companies = {}    # id -> company record
        self.invites = []
        self.credentials = {}  # company id -> shared repository credential
        self.requests = []
        self.faults = {}       # (method or '*', path) -> fault
        self.ceremonies = {}   # id -> started browser ceremony
        self.ceremony_query = None    # replaces the redirect's code/outcome part when set
        self.ceremony_account = None  # who signs in with a passkey (else the first account)
        self.counter = 0

    def next_id(self, prefix):
        self.counter += 1
        return '%s-%d' % (prefix, self.counter)


def account_info(acc):
    return {
        'name': acc['name'], 'email': acc['email'], 'role': acc.get('role', 'member'),
        'companyId': acc.get('companyId', ''), 'companyName': acc.get('companyName', ''),
        'passkeys': len(acc.get('passkeys', [])),
    }


def attestation(company, email, public_key):
    payload = json.dumps({'schema': 1, 'company': company, 'email': email,
                          'public_key': public_key}, separators=(',', ':'), ensure_ascii=False)
    signature = Ed25519PrivateKey.from_private_bytes(SERVICE_SEED).sign(payload.encode())
    return {'payload': payload, 'signature': b64url(signature)}


class Reply(Exception):
    def __init__(self, status, body=None):
        super().__init__(status)
        self.status = status
        self.body = body


def refuse(status, code):
    raise Reply(status, {'error': code})


def new_account(st, record):
    acc = dict(record)
    acc.setdefault('id', st.next_id('acct'))
    acc.setdefault('role', 'member')
    acc.setdefault('passkeys', [])
    acc.setdefault('deviceKeys', [])
    acc.setdefault('deactivated', False)
    st.accounts[acc['email']] = acc
    return acc


class AccountsHandler(http.server.BaseHTTPRequestHandler):
    protocol_version = 'HTTP/1.1'
    state = None       # set per listener
    other_port = None  # the other listener of the role, for redirects

    def log_message(self, *args):
        pass

    def read_body(self):
        length = self.headers.get('Content-Length')
        return self.rfile.read(int(length)) if length else b''

    def send(self, status, body=b'', content_type='application/json', headers=()):
        if isinstance(body, (dict, list)):
            body = json.dumps(body).encode()
        elif isinstance(body, str):
            body = body.encode()
        self.send_response(status)
        if body:
            self.send_header('Content-Type', content_type)
        for name, value in headers:
            self.send_header(name, value)
        if status not in (204, 304):
            self.send_header('Content-Length', str(len(body)))
        self.end_headers()
        if body and status not in (204, 304):
            self.wfile.write(body)

    def handle_any(self):
        raw = self.read_body()
        path = self.path
        if path.startswith('/_test/'):
            return self.test_endpoint(path, raw)
        st = self.state
        with st.lock:
            st.requests.append({
                'method': self.command, 'path': path,
                'headers': {k.lower(): v for k, v in self.headers.items()},
                'body': raw.decode('utf-8', 'replace'),
            })
            fault = st.faults.get((self.command, path)) or st.faults.get(('*', path))
            if fault and fault.get('once'):
                st.faults = {k: v for k, v in st.faults.items() if v is not fault}
        if fault:
            if fault.get('delay'):
                # The fault asks for a service that answers late.
                time.sleep(float(fault['delay']))
            if 'status' in fault:
                return self.send_fault(fault, path)
        try:
            body = self.decode_body(raw)
            with st.lock:
                status, reply = self.route(self.command, path, body)
        except Reply as r:
            status, reply = r.status, r.body
        except (ValueError, KeyError, TypeError):
            status, reply = 400, {'error': 'bad_request'}
        if 300 <= status < 400:
            return self.send(status, b'', headers=[('Location', reply['location'])])
        self.send(status, reply if reply is not None else b'')

    def decode_body(self, raw):
        return json.loads(raw) if raw else None

    def send_fault(self, fault, path):
        status = int(fault['status'])
        if 'size' in fault:
            body = b'{"error":"' + b'x' * int(fault['size']) + b'"}'
        else:
            body = fault.get('body', '')
        headers = []
        if 300 <= status < 400:
            target = fault.get('location') or 'https://127.0.0.1:%d%s' % (self.other_port, path)
            headers.append(('Location', target))
        self.send(status, body, fault.get('content_type', 'application/json'), headers)

    def test_endpoint(self, path, raw):
        st = self.state
        body = json.loads(raw) if raw else {}
        with st.lock:
            if path == '/_test/reset':
                st.reset()
                return self.send(200, {})
            if path == '/_test/requests':
                return self.send(200, st.requests)
            if path == '/_test/last-code':
                email, code = st.last_code or (None, None)
                return self.send(200, {'code': code, 'email': email})
            if path == '/_test/seed':
                for acc in body.get('accounts', []):
                    new_account(st, acc)
                for company in body.get('companies', []):
                    st.companies[company['id']] = dict(company)
                st.invites.extend(dict(i) for i in body.get('invites', []))
                if 'credential' in body:
                    cred = dict(body['credential'])
                    st.credentials[cred.pop('companyId')] = cred
                st.sessions.update(body.get('sessions', {}))
                if 'ceremonyQuery' in body:
                    st.ceremony_query = body['ceremonyQuery']
                if 'ceremonyAccount' in body:
                    st.ceremony_account = body['ceremonyAccount']
                return self.send(200, {})
            if path == '/_test/fault':
                st.faults[(body.get('method', '*'), body['path'])] = body
                return self.send(200, {})
        self.send(404, {'error': 'not_found'})

    def bearer_account(self):
        auth = self.headers.get('Authorization', '')
        if not auth.startswith('Bearer '):
            refuse(401, 'unauthorized')
        email = self.state.sessions.get(auth[len('Bearer '):])
        acc = self.state.accounts.get(email) if email else None
        if acc is None:
            refuse(401, 'unauthorized')
        if acc.get('deactivated'):
            refuse(401, 'account_deactivated')
        return acc

    def send_code(self, email):
        code = '%06d' % secrets.randbelow(1000000)
        self.state.codes[email] = code
        self.state.last_code = (email, code)

    def route(self, method, path, body):
        st = self.state
        raw_segments = urllib.parse.urlsplit(path).path.split('/')[1:]
        seg = [urllib.parse.unquote(s) for s in raw_segments]
        p = '/' + '/'.join(seg)
        if method == 'POST' and p == '/v1/auth/code/request':
            self.send_code(body['email'])
            return 200, {}
        if method == 'POST' and p == '/v1/auth/code/verify':
            email = body['email']
            invite = next((i for i in st.invites if i['email'] == email), None)
            if st.codes.get(email) != body['code'] or (email not in st.accounts and not invite):
                refuse(400, 'code_invalid')
            if email not in st.accounts:
                # An invited address takes its invitation up by signing in.
                st.invites.remove(invite)
                new_account(st, {'email': email, 'name': invite['name'], 'role': invite['role'],
                                 'companyId': invite['companyId'],
                                 'companyName': invite.get('companyName', '')})
            del st.codes[email]
            acc = st.accounts[email]
            if acc.get('deactivated'):
                refuse(403, 'account_deactivated')
            token = secrets.token_urlsafe(24)
            st.sessions[token] = email
            return 200, {'token': token, 'account': account_info(acc)}
        if method == 'POST' and p == '/v1/companies':
            email = body['email']
            if email in st.accounts:
                refuse(409, 'email_taken')
            cid = st.next_id('co')
            st.companies[cid] = {'id': cid, 'name': body['name']}
            new_account(st, {'email': email, 'name': body['adminName'], 'role': 'admin',
                             'companyId': cid, 'companyName': body['name']})
            self.send_code(email)
            return 200, {'companyId': cid}
        if method == 'POST' and p == '/v1/auth/browser/start':
            register = body['purpose'] == 'register'
            owner = self.bearer_account() if register else None
            cid = st.next_id('cer')
            st.ceremonies[cid] = {'challenge': body['challenge'], 'port': int(body['port']),
                                  'purpose': body['purpose'], 'owner': owner,
                                  'code': secrets.token_urlsafe(12), 'used': False}
            return 200, {'id': cid, 'url': 'https://127.0.0.1:%d/ceremony/%s' % (
                self.server.server_address[1], urllib.parse.quote(cid))}
        if method == 'GET' and len(seg) == 2 and seg[0] == 'ceremony':
            cer = st.ceremonies.get(seg[1])
            if cer is None:
                refuse(404, 'not_found')
            if st.ceremony_query is not None:
                rest = st.ceremony_query
            elif cer['purpose'] == 'register':
                rest = 'outcome=registered'
                cer['owner'].setdefault('passkeys', []).append(
                    {'id': st.next_id('pk'), 'transports': 'internal', 'createdAt': now_text()})
            else:
                rest = 'code=' + cer['code']
            target = 'http://127.0.0.1:%d/done?request=%s%s' % (
                cer['port'], seg[1], '&' + rest if rest else '')
            raise Reply(302, {'location': target})
        if method == 'POST' and p == '/v1/auth/browser/exchange':
            cer = st.ceremonies.get(body['id'])
            expected = cer and b64url(hashlib.sha256(body['verifier'].encode()).digest())
            if (cer is None or cer['used'] or cer['purpose'] != 'signin' or body['code'] != cer['code']
                    or expected != cer['challenge']):
                refuse(400, 'code_invalid')
            cer['used'] = True
            email = st.ceremony_account or next(iter(st.accounts), None)
            acc = st.accounts.get(email) if email else None
            if acc is None:
                refuse(400, 'code_invalid')
            token = secrets.token_urlsafe(24)
            st.sessions[token] = acc['email']
            return 200, {'token': token, 'account': account_info(acc)}
        acc = self.bearer_account()
        if method == 'POST' and p == '/v1/auth/signout':
            st.sessions.pop(self.headers['Authorization'][len('Bearer '):], None)
            return 200, {}
        if method == 'GET' and p == '/v1/me':
            return 200, account_info(acc)
        if method == 'GET' and p == '/v1/me/credentials':
            return 200, {'passkeys': acc['passkeys'], 'deviceKeys': acc['deviceKeys']}
        if method == 'DELETE' and len(seg) == 4 and seg[:3] == ['v1', 'me', 'passkeys']:
            before = len(acc['passkeys'])
            acc['passkeys'] = [k for k in acc['passkeys'] if k['id'] != seg[3]]
            if len(acc['passkeys']) == before:
                refuse(404, 'not_found')
            return 204, None
        if method == 'POST' and p == '/v1/devices/keys':
            key = body['publicKey']
            fp = key_fingerprint(key)
            if not any(k['fingerprint'] == fp for k in acc['deviceKeys']):
                acc['deviceKeys'].append({'id': st.next_id('dk'), 'label': body['label'],
                                          'fingerprint': fp, 'createdAt': now_text()})
            return 200, {'attestation': attestation(acc['companyId'], acc['email'], key)}
        if method == 'GET' and p == '/v1/companies/members':
            members = [{'id': a['id'], 'name': a['name'], 'email': a['email'],
                        'role': a.get('role', 'member'),
                        'status': 'deactivated' if a.get('deactivated') else 'active'}
                       for a in st.accounts.values() if a.get('companyId') == acc['companyId']]
            return 200, {'members': members}
        if (method == 'POST' and len(seg) == 5 and seg[:3] == ['v1', 'companies', 'members']
                and seg[4] == 'deactivate'):
            target = next((a for a in st.accounts.values() if a['id'] == seg[3]), None)
            if target is None or target.get('companyId') != acc['companyId']:
                refuse(404, 'not_found')
            if target is acc:
                refuse(400, 'cannot_deactivate_self')
            target['deactivated'] = True
            return 200, {}
        if p == '/v1/invites' and method == 'GET':
            return 200, {'invites': [i for i in st.invites
                                     if i.get('companyId', acc['companyId']) == acc['companyId']]}
        if p == '/v1/invites' and method == 'POST':
            created = int(time.time())
            st.invites.append({'id': st.next_id('inv'), 'email': body['email'], 'name': body['name'],
                               'role': body['role'], 'companyId': acc['companyId'],
                               'companyName': acc.get('companyName', ''),
                               'createdAtS': created, 'expiresAtS': created + 14 * 86400})
            return 200, {}
        if method == 'DELETE' and len(seg) == 3 and seg[:2] == ['v1', 'invites']:
            before = len(st.invites)
            st.invites = [i for i in st.invites if i['id'] != seg[2]]
            if len(st.invites) == before:
                refuse(404, 'not_found')
            return 204, None
        if p == '/v1/companies/repo-credential':
            cid = acc['companyId']
            if method == 'PUT':
                st.credentials[cid] = dict(body, updatedAt=now_text(), updatedBy=acc['email'])
                return 200, {}
            if method == 'GET':
                cred = st.credentials.get(cid)
                if not cred:
                    refuse(404, 'not_found')
                return 200, {'url': cred['url'], 'username': cred['username'],
                             'secret': cred['secret']}
            if method == 'DELETE':
                st.credentials.pop(cid, None)
                return 204, None
        if method == 'GET' and p == '/v1/companies/repo-credential/status':
            cred = st.credentials.get(acc['companyId'])
            if not cred:
                return 200, {'present': False}
            status = {k: v for k, v in cred.items() if k not in ('secret', 'username')}
            status['present'] = True
            return 200, status
        refuse(404, 'not_found')

    do_GET = do_POST = do_PUT = do_DELETE = handle_any


def read_request_body(handler):
    """The request body, also when git sends it in chunks."""
    if handler.headers.get('Transfer-Encoding', '').lower() == 'chunked':
        parts = []
        while True:
            size = int(handler.rfile.readline().strip().split(b';')[0], 16)
            if size == 0:
                while handler.rfile.readline() not in (b'\r\n', b'\n', b''):
                    pass
                return b''.join(parts)
            parts.append(handler.rfile.read(size))
            handler.rfile.readline()
    length = handler.headers.get('Content-Length')
    return handler.rfile.read(int(length)) if length else b''


def http_backend(handler, root, path, query, body, user):
    """Runs `git http-backend` for one request below `root` and sends its answer."""
    env = {
        'PATH': os.environ.get('PATH', '/usr/bin:/bin'), 'HOME': root,
        'GIT_CONFIG_NOSYSTEM': '1', 'GIT_CONFIG_GLOBAL': '/dev/null',
        'GIT_PROJECT_ROOT': root, 'GIT_HTTP_EXPORT_ALL': '1', 'PATH_INFO': path,
        'QUERY_STRING': query, 'REQUEST_METHOD': handler.command,
        'CONTENT_TYPE': handler.headers.get('Content-Type', ''), 'CONTENT_LENGTH': str(len(body)),
        'REMOTE_USER': user, 'REMOTE_ADDR': '127.0.0.1',
    }
    if handler.headers.get('Git-Protocol'):
        env['GIT_PROTOCOL'] = handler.headers['Git-Protocol']
    # git gzips a large request body (the wants of many tags); http-backend inflates it when told.
    if handler.headers.get('Content-Encoding'):
        env['HTTP_CONTENT_ENCODING'] = handler.headers['Content-Encoding']
    # The answer goes out as http-backend writes it, as a real server streams a CGI's output: the
    # keep-alive packets upload-pack sends while it builds a long history's pack reach the client.
    proc = subprocess.Popen(['git', 'http-backend'], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL, env=env, bufsize=0)

    def feed():
        try:
            view = memoryview(body)
            while view:
                view = view[proc.stdin.write(view):]
        except OSError:
            pass  # http-backend stopped reading: its answer says why
        finally:
            try:
                proc.stdin.close()
            except OSError:
                pass

    writer = threading.Thread(target=feed, daemon=True)
    writer.start()
    answered = False
    try:
        head, rest = b'', b''
        while True:
            data = proc.stdout.read(65536)
            if not data:
                # No end of the head: what came is split as before, on a blank line.
                head, rest = head.partition(b'\n\n')[::2]
                break
            head += data
            sep = head.find(b'\r\n\r\n')
            if sep >= 0:
                head, rest = head[:sep], head[sep + 4:]
                break
            sep = head.find(b'\n\n')
            if sep >= 0:
                head, rest = head[:sep], head[sep + 2:]
                break
        status, headers = 200, []
        for line in head.decode('latin-1').splitlines():
            key, _, value = line.partition(':')
            if key.lower() == 'status':
                status = int(value.split()[0])
            elif key:
                headers.append((key, value.strip()))
        handler.send_response(status)
        for name, value in headers:
            handler.send_header(name, value)
        handler.send_header('Transfer-Encoding', 'chunked')
        handler.end_headers()
        while True:
            if rest:
                handler.wfile.write(b'%x\r\n%s\r\n' % (len(rest), rest))
            rest = proc.stdout.read(65536)
            if not rest:
                break
        handler.wfile.write(b'0\r\n\r\n')
        answered = True
    finally:
        # A client that hung up leaves nothing running behind it.
        if not answered and proc.poll() is None:
            proc.kill()
        proc.stdout.close()
        proc.wait()
        writer.join()


class GitHandler(http.server.BaseHTTPRequestHandler):
    """The company remote: smart HTTP through `git http-backend` below a root the tests set
    (POST /_test/git {"root", "username", "token"}), with Basic authentication. GET /_test/git
    answers {"requests": ["GET /x.git/info/refs?service=...", "POST /x.git/git-upload-pack", ...]},
    every authenticated git request since the last POST of "root"; POST /_test/git
    {"before_upload_pack": "shell command"} runs that command once, before the next upload-pack
    is answered (the remote moving while a clone is fetched)."""
    protocol_version = 'HTTP/1.1'
    config = {'root': None, 'username': None, 'token': None}
    requests = []
    lock = threading.Lock()

    def log_message(self, *args):
        pass

    def reply(self, status, body=b'', headers=()):
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header('Content-Length', str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def serve(self):
        body = read_request_body(self)
        if self.path == '/_test/git':
            with self.lock:
                if self.command == 'GET':
                    return self.reply(200, json.dumps({'requests': list(self.requests)}).encode())
                update = json.loads(body)
                if 'root' in update:
                    self.requests.clear()
                self.config.update(update)
            return self.reply(200, b'{}')
        with self.lock:
            cfg = dict(self.config)
        if cfg.get('down'):
            # As when the network is gone: the connection closes unanswered.
            self.close_connection = True
            return
        expected = 'Basic ' + base64.b64encode(
            ('%s:%s' % (cfg['username'], cfg['token'])).encode()).decode()
        if cfg['root'] is None or self.headers.get('Authorization') != expected:
            return self.reply(401, headers=[('WWW-Authenticate', 'Basic realm="company"')])
        path, _, query = self.path.partition('?')
        command = None
        with self.lock:
            self.requests.append('%s %s' % (self.command, self.path))
            if path.endswith('/git-upload-pack'):
                command = self.config.pop('before_upload_pack', None)
        if command:
            subprocess.run(command, shell=True, check=True)
        http_backend(self, cfg['root'], path, query, body, cfg['username'])

    do_GET = do_POST = serve


class GitLabState:
    def __init__(self):
        self.lock = threading.Lock()
        self.reset()

    def reset(self):
        self.requests = []
        self.faults = {}          # (method or '*', raw path) -> fault
        self.users = {}           # access token -> user name
        self.refresh_tokens = {}  # refresh token -> user name
        self.protected = {}       # project path -> protected-branch record of "main"
        self.client_id = None     # when set, the token endpoint accepts only this id
        self.counter = 0

    def next_id(self):
        self.counter += 1
        return self.counter


def gitlab_refuse(status, message):
    raise Reply(status, {'message': message})


def access_level(level):
    names = {30: 'Developers + Maintainers', 40: 'Maintainers', 0: 'No one'}
    return {'access_level': level, 'access_level_description': names.get(level, str(level))}


class GitLabHandler(AccountsHandler):
    """A GitLab instance: the REST API v4 below /api/v4 and the OAuth token endpoint, routed on
    the raw request path, so a project id must arrive as one segment with "%2F" in it. Every
    project exists; tokens are what the tests seed.

    Extension points: the authorization-code grant (`exchange_code`), the browser's authorize page
    and project access tokens (`route_project`) answer "not found" here until they are built."""

    def decode_body(self, raw):
        return raw.decode('utf-8', 'replace')  # form or JSON; each route reads its own

    def test_endpoint(self, path, raw):
        st = self.state
        body = json.loads(raw) if raw else {}
        with st.lock:
            if path == '/_test/reset':
                st.reset()
                return self.send(200, {})
            if path == '/_test/requests':
                return self.send(200, st.requests)
            if path == '/_test/seed':
                st.users.update(body.get('users', {}))
                st.refresh_tokens.update(body.get('refreshTokens', {}))
                for project, record in body.get('protected', {}).items():
                    if record is None:
                        st.protected.pop(project, None)
                    else:
                        st.protected[project] = dict(record)
                if 'clientId' in body:
                    st.client_id = body['clientId']
                return self.send(200, {})
            if path == '/_test/state':
                return self.send(200, {'protected': st.protected, 'users': st.users,
                                       'refreshTokens': st.refresh_tokens})
            if path == '/_test/fault':
                st.faults[(body.get('method', '*'), body['path'])] = body
                return self.send(200, {})
        self.send(404, {'error': 'not_found'})

    def bearer_user(self):
        auth = self.headers.get('Authorization', '')
        user = self.state.users.get(auth[len('Bearer '):]) if auth.startswith('Bearer ') else None
        if user is None:
            gitlab_refuse(401, '401 Unauthorized')
        return user

    def token_endpoint(self, body):
        form = urllib.parse.parse_qsl(body, keep_blank_values=True)
        fields = dict(form)
        st = self.state
        if st.client_id is not None and fields.get('client_id') != st.client_id:
            raise Reply(401, {'error': 'invalid_client',
                              'error_description': 'Client authentication failed'})
        grant = fields.get('grant_type')
        if grant == 'refresh_token':
            if [k for k, _ in form] != ['client_id', 'grant_type', 'refresh_token']:
                raise Reply(400, {'error': 'invalid_request',
                                  'error_description': 'unexpected fields or order'})
            user = st.refresh_tokens.pop(fields['refresh_token'], None)
            if user is None:
                raise Reply(400, {'error': 'invalid_grant',
                                  'error_description': 'The provided authorization grant is invalid'})
            return self.issue_tokens(user)
        if grant == 'authorization_code':
            return self.exchange_code(form)
        raise Reply(400, {'error': 'unsupported_grant_type',
                          'error_description': 'The authorization grant type is not supported'})

    def issue_tokens(self, user):
        st = self.state
        access, refresh = secrets.token_urlsafe(24), secrets.token_urlsafe(24)
        st.users[access] = user
        st.refresh_tokens[refresh] = user
        return 200, {'access_token': access, 'token_type': 'Bearer', 'expires_in': 7200,
                     'refresh_token': refresh, 'scope': 'api', 'created_at': int(time.time())}

    def exchange_code(self, form):
        raise Reply(400, {'error': 'unsupported_grant_type',
                          'error_description': 'The authorization grant type is not supported'})

    def route_project(self, method, project, rest, body):
        """Routes below /api/v4/projects/<id>/ that the protected branches do not take."""
        gitlab_refuse(404, '404 Not Found')

    def route(self, method, path, body):
        st = self.state
        raw = path.partition('?')[0]
        seg = raw.split('/')[1:]
        if method == 'POST' and raw == '/oauth/token':
            return self.token_endpoint(body)
        if seg[:2] != ['api', 'v4']:
            gitlab_refuse(404, '404 Not Found')
        user = self.bearer_user()
        if method == 'GET' and seg[2:] == ['user']:
            return 200, {'id': 1, 'username': user, 'name': user, 'state': 'active'}
        if len(seg) < 5 or seg[2] != 'projects' or '/' in seg[3]:
            gitlab_refuse(404, '404 Not Found')
        project, rest = urllib.parse.unquote(seg[3]), seg[4:]
        if rest == ['protected_branches', 'main'] and method in ('GET', 'DELETE'):
            record = st.protected.get(project)
            if record is None:
                gitlab_refuse(404, '404 Not found')
            if method == 'DELETE':
                del st.protected[project]
                return 204, None
            return 200, record
        if rest == ['protected_branches'] and method == 'POST':
            req = json.loads(body)
            if req.get('name') != 'main':
                gitlab_refuse(422, 'only main is protected here')
            if project in st.protected:
                gitlab_refuse(409, "Protected branch 'main' already exists")
            record = {'id': st.next_id(), 'name': 'main',
                      'push_access_levels': [access_level(req.get('push_access_level', 40))],
                      'merge_access_levels': [access_level(req.get('merge_access_level', 40))],
                      'allow_force_push': req.get('allow_force_push', False),
                      'code_owner_approval_required': False}
            st.protected[project] = record
            return 201, record
        return self.route_project(method, project, rest, body)


GIT_SERVICE_SUFFIXES = ('/info/refs', '/git-upload-pack', '/git-receive-pack')


class GitLabTokenState(GitLabState):
    def reset(self):
        super().reset()
        self.grants = {}          # authorization code -> what its authorize request carried
        self.deny = False         # the user declines at the authorize page
        self.project_tokens = {}  # project path -> project access tokens, rotated ones included
        self.git_root = None      # bare repositories <root>/<project>.git served over git
        self.known_tokens = []    # further passwords git takes, for tokens a fault answered


class GitLabWithTokens(GitLabHandler):
    """The browser's authorize page and the authorization-code grant with its S256 check, project
    access tokens (mint, rotate) and git over HTTP for the projects below the seeded "gitRoot",
    where a project's current (not rotated) tokens are the Basic password.
    Seed keys: "deny" (bool), "gitRoot" (path), "knownTokens" (passwords git takes besides the
    projects' tokens, for tokens a fault answered); GET /_test/state adds "projectTokens"."""

    def handle_any(self):
        path, _, query = self.path.partition('?')
        if self.command in ('GET', 'POST') and path.endswith(GIT_SERVICE_SUFFIXES):
            return self.serve_git(path, query)
        super().handle_any()

    do_GET = do_POST = do_PUT = do_DELETE = handle_any

    def test_endpoint(self, path, raw):
        st = self.state
        if path == '/_test/seed':
            body = json.loads(raw) if raw else {}
            with st.lock:
                if 'deny' in body:
                    st.deny = bool(body['deny'])
                if 'gitRoot' in body:
                    st.git_root = body['gitRoot']
                if 'knownTokens' in body:
                    st.known_tokens = list(body['knownTokens'])
        if path == '/_test/state':
            # The base answer, with the project tokens added to it.
            answer = {}
            self.send = lambda status, body=b'', *rest: answer.update(status=status, body=body)
            try:
                super().test_endpoint(path, raw)
            finally:
                del self.send
            with st.lock:
                tokens = json.loads(json.dumps(st.project_tokens))
            return self.send(answer['status'], dict(answer['body'], projectTokens=tokens))
        return super().test_endpoint(path, raw)

    def route(self, method, path, body):
        raw, _, query = path.partition('?')
        if method == 'GET' and raw == '/oauth/authorize':
            return self.authorize(query)
        return super().route(method, path, body)

    def authorize(self, query):
        q = dict(urllib.parse.parse_qsl(query, keep_blank_values=True))
        st = self.state
        redirect = q.get('redirect_uri', '')
        if (not redirect.startswith('http://127.0.0.1:') or not redirect.endswith('/callback')
                or q.get('response_type') != 'code' or q.get('scope') != 'api'
                or q.get('code_challenge_method') != 'S256' or not q.get('code_challenge')
                or (st.client_id is not None and q.get('client_id') != st.client_id)):
            raise Reply(400, {'error': 'invalid_request',
                              'error_description': 'The request is missing a required parameter'})
        state = urllib.parse.quote(q.get('state', ''), safe='')
        if st.deny:
            target = '%s?error=access_denied&error_description=%s&state=%s' % (
                redirect, urllib.parse.quote('The resource owner denied the request.'), state)
        else:
            code = secrets.token_urlsafe(24)
            st.grants[code] = {'client_id': q.get('client_id'), 'redirect_uri': redirect,
                               'challenge': q['code_challenge']}
            target = '%s?code=%s&state=%s' % (redirect, code, state)
        raise Reply(302, {'location': target})

    def exchange_code(self, form):
        if [k for k, _ in form] != ['client_id', 'grant_type', 'code', 'redirect_uri', 'code_verifier']:
            raise Reply(400, {'error': 'invalid_request',
                              'error_description': 'unexpected fields or order'})
        fields = dict(form)
        grant = self.state.grants.pop(fields['code'], None)
        if (grant is None or grant['client_id'] != fields['client_id']
                or grant['redirect_uri'] != fields['redirect_uri']
                or b64url(hashlib.sha256(fields['code_verifier'].encode()).digest())
                != grant['challenge']):
            raise Reply(400, {'error': 'invalid_grant',
                              'error_description': 'The provided authorization grant is invalid'})
        return self.issue_tokens('oauth-user')

    def route_project(self, method, project, rest, body):
        st = self.state
        tokens = st.project_tokens.setdefault(project, [])
        if method == 'POST' and rest == ['access_tokens']:
            req = json.loads(body)
            if (req.get('access_level') != 30 or not isinstance(req.get('name'), str)
                    or not isinstance(req.get('expires_at'), str)
                    or req.get('scopes') != ['read_repository', 'write_repository']):
                gitlab_refuse(400, 'access_level, expires_at, name and scopes are required')
            return 201, self.new_project_token(tokens, req['name'], req['expires_at'])
        if (method == 'POST' and len(rest) == 3 and rest[0] == 'access_tokens'
                and rest[2] == 'rotate'):
            old = next((t for t in tokens if str(t['id']) == rest[1] and t['active']), None)
            if old is None:
                gitlab_refuse(404, '404 Not Found')
            req = json.loads(body) if body else {}
            old['active'] = False
            old['revoked'] = True
            return 200, self.new_project_token(tokens, old['name'],
                                               req.get('expires_at', old['expires_at']))
        if method == 'DELETE' and len(rest) == 2 and rest[0] == 'access_tokens':
            token = next((t for t in tokens if str(t['id']) == rest[1] and t['active']), None)
            if token is None:
                gitlab_refuse(404, '404 Not Found')
            token['active'] = False
            token['revoked'] = True
            return 204, None
        return super().route_project(method, project, rest, body)

    def new_project_token(self, tokens, name, expires_at):
        record = {'id': self.state.next_id(), 'name': name, 'revoked': False, 'active': True,
                  'scopes': ['read_repository', 'write_repository'], 'access_level': 30,
                  'created_at': now_text(), 'expires_at': expires_at,
                  'token': 'glpat-' + secrets.token_urlsafe(15)}
        tokens.append(record)
        return dict(record)

    def serve_git(self, path, query):
        body = read_request_body(self)
        st = self.state
        project = path[1:path.index('.git/')] if '.git/' in path else None
        with st.lock:
            root = st.git_root
            current = [t['token'] for t in st.project_tokens.get(project, []) if t['active']] + st.known_tokens
        auth = self.headers.get('Authorization', '')
        password = None
        if auth.startswith('Basic '):
            try:
                password = base64.b64decode(auth[6:]).decode().partition(':')[2]
            except ValueError:
                password = None
        if root is None or project is None or password not in current:
            self.send_response(401)
            self.send_header('WWW-Authenticate', 'Basic realm="GitLab"')
            self.send_header('Content-Length', '0')
            self.end_headers()
            return
        http_backend(self, root, path, query, body, 'pexa-team')


class TlsServer(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True

    def __init__(self, port, handler, context):
        # A fixed port lies in the range the system hands out to outgoing connections, so a
        # short-lived loopback connection of another program may hold it for a moment.
        for attempt in range(200 if port else 1):
            try:
                super().__init__(('127.0.0.1', port), handler)
                break
            except OSError as e:
                if e.errno != errno.EADDRINUSE or attempt == 199:
                    raise
                # The port is still held by the server a test before ended; it is free shortly.
                time.sleep(0.05)
        self.context = context

    def handle_error(self, request, client_address):
        pass  # a client that hangs up early (a capped body, a timeout) is part of the tests

    def finish_request(self, request, client_address):
        # The handshake runs in the request's own thread, so a client that never speaks TLS
        # holds up nobody else.
        try:
            request = self.context.wrap_socket(request, server_side=True)
        except (ssl.SSLError, OSError):
            return
        super().finish_request(request, client_address)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--dir', required=True)
    parser.add_argument('--accounts-ports', default='0,0')
    parser.add_argument('--gitlab-hosted-port', type=int, default=0)
    args = parser.parse_args()

    ca_key, ca_cert = make_ca('pexa test CA')
    leaf_key, leaf_cert = make_leaf(ca_key, ca_cert)
    _, other_cert = make_ca('unrelated test CA')
    with open(os.path.join(args.dir, 'ca.pem'), 'wb') as f:
        f.write(pem(ca_cert))
    with open(os.path.join(args.dir, 'other-ca.pem'), 'wb') as f:
        f.write(pem(other_cert))
    cert_file = os.path.join(args.dir, 'server.pem')
    with open(cert_file, 'wb') as f:
        f.write(pem(leaf_cert))
        f.write(leaf_key.private_bytes(serialization.Encoding.PEM,
                                       serialization.PrivateFormat.PKCS8,
                                       serialization.NoEncryption()))
    # For browsers told to trust exactly this key (Chromium's SPKI list).
    spki = leaf_cert.public_key().public_bytes(serialization.Encoding.DER,
                                               serialization.PublicFormat.SubjectPublicKeyInfo)
    with open(os.path.join(args.dir, 'server-spki.txt'), 'w') as f:
        f.write(base64.b64encode(hashlib.sha256(spki).digest()).decode())
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert_file)

    servers = []
    for port in (int(p) for p in args.accounts_ports.split(',')):
        handler = type('Handler', (AccountsHandler,), {'state': State()})
        servers.append(TlsServer(port, handler, context))
    bound = [s.server_address[1] for s in servers]
    servers[0].RequestHandlerClass.other_port = bound[1]
    servers[1].RequestHandlerClass.other_port = bound[0]
    git_server = TlsServer(0, GitHandler, context)
    gitlab_servers = [
        TlsServer(port, type('GitLab', (GitLabWithTokens,), {'state': GitLabTokenState()}), context)
        for port in (args.gitlab_hosted_port, 0)]
    for s in servers + [git_server] + gitlab_servers:
        threading.Thread(target=s.serve_forever, daemon=True).start()
    print('ready accounts=%d,%d git=%d gitlab=%d,%d' % (
        bound[0], bound[1], git_server.server_address[1],
        gitlab_servers[0].server_address[1], gitlab_servers[1].server_address[1]), flush=True)
    sys.stdin.read()


if __name__ == '__main__':
    main()
