/*
 * Serves a folder of git repositories on the loopback address by running a Python script that
 * passes authenticated requests to git http-backend. The constructor writes the script to dir_,
 * spawns it and waits until it prints its port; the destructor stops it. From then on both sides
 * communicate through files in dir_: the script appends to "authorizations" and "refusals", which
 * the accessors read, and set_read_only creates or removes a marker that the script looks for when
 * a push arrives.
 */
#include "support/http_git_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>
#include <vector>

#include "version_control/libgit2.h"

extern char** environ;

namespace pexa::test {
namespace {

// One request at a time is all libgit2 needs, but a threading server keeps a stuck client from
// blocking the next test. Chunked request bodies (libgit2's pushes) are decoded before the CGI
// sees them, since http-backend wants a CONTENT_LENGTH.
constexpr const char* kServerScript = R"PY(
import base64, http.server, os, subprocess, sys

root, user, token, log_dir = sys.argv[1:5]  # then the certificate and key files for HTTPS
expected = 'Basic ' + base64.b64encode((user + ':' + token).encode()).decode()

def note(name, line):
    with open(os.path.join(log_dir, name), 'a') as f:
        f.write(line + '\n')

class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = 'HTTP/1.1'

    def log_message(self, *args):
        pass

    def read_body(self):
        if self.headers.get('Transfer-Encoding', '').lower() == 'chunked':
            parts = []
            while True:
                size = int(self.rfile.readline().strip().split(b';')[0], 16)
                if size == 0:
                    while self.rfile.readline() not in (b'\r\n', b'\n', b''):
                        pass
                    return b''.join(parts)
                parts.append(self.rfile.read(size))
                self.rfile.readline()
        length = self.headers.get('Content-Length')
        return self.rfile.read(int(length)) if length else b''

    def serve(self):
        body = self.read_body()
        auth = self.headers.get('Authorization')
        note('authorizations', auth or '-')
        if auth != expected:
            note('refusals', self.path)
            self.send_response(401)
            self.send_header('WWW-Authenticate', 'Basic realm="company"')
            self.send_header('Content-Length', '0')
            self.end_headers()
            return
        path, _, query = self.path.partition('?')
        if 'receive-pack' in self.path and os.path.exists(os.path.join(log_dir, 'read-only')):
            self.send_response(403)
            self.send_header('Content-Length', '0')
            self.end_headers()
            return
        env = {
            'PATH': os.environ.get('PATH', '/usr/bin:/bin'),
            'HOME': log_dir,
            'GIT_CONFIG_NOSYSTEM': '1',
            'GIT_CONFIG_GLOBAL': '/dev/null',
            'GIT_PROJECT_ROOT': root,
            'GIT_HTTP_EXPORT_ALL': '1',
            'PATH_INFO': path,
            'QUERY_STRING': query,
            'REQUEST_METHOD': self.command,
            'CONTENT_TYPE': self.headers.get('Content-Type', ''),
            'CONTENT_LENGTH': str(len(body)),
            'REMOTE_USER': user,
            'REMOTE_ADDR': '127.0.0.1',
        }
        if self.headers.get('Content-Encoding'):
            env['HTTP_CONTENT_ENCODING'] = self.headers['Content-Encoding']
        if self.headers.get('Git-Protocol'):
            env['GIT_PROTOCOL'] = self.headers['Git-Protocol']
        out = subprocess.run(['git', 'http-backend'], input=body, env=env, capture_output=True).stdout
        sep = out.find(b'\r\n\r\n')
        head, rest = (out[:sep], out[sep + 4:]) if sep >= 0 else out.partition(b'\n\n')[::2]
        status, headers = 200, []
        for line in head.decode('latin-1').splitlines():
            key, _, value = line.partition(':')
            if key.lower() == 'status':
                status = int(value.split()[0])
            elif key:
                headers.append((key, value.strip()))
        self.send_response(status)
        for key, value in headers:
            self.send_header(key, value)
        self.send_header('Content-Length', str(len(rest)))
        self.end_headers()
        self.wfile.write(rest)

    do_GET = serve
    do_POST = serve

server = http.server.ThreadingHTTPServer(('127.0.0.1', 0), Handler)
if len(sys.argv) > 6:
    import ssl
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(sys.argv[5], sys.argv[6])
    server.socket = context.wrap_socket(server.socket, server_side=True)
print(server.server_address[1], flush=True)
server.serve_forever()
)PY";

}  // namespace

// An empty certificate path is what selects plain HTTP, so two empty paths are passed on.
HttpGitServer::HttpGitServer(const std::filesystem::path& project_root, std::string_view username,
                             std::string_view token)
    : HttpGitServer(project_root, username, token, {}, {}) {}

// If this constructor throws, the destructor does not run, so a failure after the spawn has to
// stop and reap the child here.
HttpGitServer::HttpGitServer(const std::filesystem::path& project_root, std::string_view username,
                             std::string_view token, const std::filesystem::path& certificate,
                             const std::filesystem::path& key)
    : tls_(!certificate.empty()) {
  const std::filesystem::path script = dir_ / "server.py";
  write_file(script, kServerScript);
  // Both logs exist from the start because read_file throws on a missing file, and a test may ask
  // for them before the first request.
  write_file(dir_ / "authorizations", "");
  write_file(dir_ / "refusals", "");

  int out[2];
  if (::pipe(out) != 0) throw std::runtime_error("pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  // The order must match the script's sys.argv, which starts at the script path: 1 to 4 are root,
  // user, token and log folder. With TLS, 5 and 6 hold the certificate and the key, and a length
  // above 6 is what turns HTTPS on.
  std::vector<std::string> args = {"/usr/bin/python3",    script.string(),    project_root.string(),
                                   std::string(username), std::string(token), dir_.path().string()};
  if (tls_) {
    args.push_back(certificate.string());
    args.push_back(key.string());
  }
  // argv points into the strings of args, so args must be complete before this loop and stay
  // unchanged until the spawn.
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // posix_spawn does not search PATH, hence the absolute interpreter path. A script that fails
  // after starting is not seen in rc but as a missing port line below.
  int rc = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  if (rc != 0) {
    ::close(out[0]);
    throw std::runtime_error("cannot start the HTTP git server");
  }
  // The script prints its port once its socket is listening, so a client may connect as soon as
  // the constructor returns. If the script dies first, the pipe closes, line stays empty and port_
  // becomes 0, which is handled as a failed start.
  std::string line;
  char c;
  while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
  ::close(out[0]);
  port_ = line.empty() ? 0 : std::stoi(line);
  if (port_ <= 0) {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
    throw std::runtime_error("the HTTP git server did not report its port");
  }
}

HttpGitServer::~HttpGitServer() {
  // The check matters because kill with -1 would signal every process the user is allowed to
  // signal. Waiting for the exit also means the script has stopped writing its logs before dir_ is
  // destroyed.
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
}

std::string HttpGitServer::url(std::string_view relative) const {
  return (tls_ ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(port_) + "/" +
         std::string(relative);
}

// Counts the requests answered with 401, one line each. A client that first asks without
// credentials and then repeats the request with them adds one, even though it succeeds in the end.
int HttpGitServer::refusals() const {
  const std::string text = read_file(dir_ / "refusals");
  int lines = 0;
  for (char c : text) lines += c == '\n';
  return lines;
}

// Takes effect on the next request without a restart. The script looks for "receive-pack" in the
// path and the query, so a push already gets 403 when it asks for the references, while fetches go
// on working. Removing a marker that is not there is no error.
void HttpGitServer::set_read_only(bool read_only) {
  if (read_only) {
    write_file(dir_ / "read-only", "");
  } else {
    std::filesystem::remove(dir_ / "read-only");
  }
}

// Holds one line per request, in the order they were noted: the Authorization header as sent, or
// "-" for a request without one.
std::string HttpGitServer::authorizations() const { return read_file(dir_ / "authorizations"); }

// Binding to port 0 lets the system pick a free port, and getsockname tells which. The socket
// never listens and is closed again, so a connection to that port is refused as long as no other
// program takes it.
int closed_loopback_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    throw std::runtime_error("cannot bind a loopback socket");
  }
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

}  // namespace pexa::test
