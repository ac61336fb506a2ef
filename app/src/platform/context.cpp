/*
 * Fills an AppContext from build-time constants and the interface files passed in. Both
 * content-security policies come from one function, so they cannot drift apart except in the
 * development part. The version text is parsed strictly while the context is built, so a malformed
 * one throws before any context is returned.
 */
#include "platform/context.h"

#include <cstdlib>
#include <stdexcept>

namespace pexa::app {
namespace {

std::string join_policy(bool development) {
  // Only connect-src differs between the policies. Its port 1420 must match dev_server in
  // build_context, or the development page cannot open its websocket.
  const std::string connect =
      std::string("connect-src ipc: ipc://localhost") + (development ? " ws://localhost:1420" : "");
  return std::string(
             "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' "
             "asset: ") +
         kLocalFileOrigin + " data: blob:; font-src 'self' data:; " + connect +
         "; object-src 'none'; frame-src 'none'; base-uri 'self'; form-action 'none'";
}

int parse_number(const std::string& s) {
  // Nine digits at most keep the value within int, so std::stoi cannot overflow. "0" passes, while
  // "01" and an empty part are refused.
  if (s.empty() || s.size() > 9 || (s.size() > 1 && s[0] == '0'))
    throw std::invalid_argument("bad version: " + s);
  for (char c : s)
    if (c < '0' || c > '9') throw std::invalid_argument("bad version: " + s);
  return std::stoi(s);
}

}  // namespace

std::string production_policy() { return join_policy(false); }
std::string development_policy() { return join_policy(true); }

SemanticVersion parse_version(const std::string& text) {
  auto a = text.find('.');
  auto b = a == std::string::npos ? a : text.find('.', a + 1);
  if (b == std::string::npos) throw std::invalid_argument("bad version: " + text);
  return {parse_number(text.substr(0, a)), parse_number(text.substr(a + 1, b - a - 1)),
          parse_number(text.substr(b + 1))};
}

AppContext build_context(InterfaceFileTable files) {
#ifdef PEXA_TEST_BUILD
  // Lets the tests see how the program ends when the context cannot be built.
  if (const char* fail = std::getenv("PEXA_TEST_FAIL_CONTEXT"); fail && *fail)
    throw std::runtime_error("context build failed on request");
#endif
  AppContext c;
  c.product_name = kProductName;
  c.version = kVersionText;
  c.identifier = kAppIdentifier;
  c.policy = production_policy();
  c.development_policy = development_policy();
  c.dev_server = {"localhost", 1420, "/"};
  c.updater.endpoints = {PEXA_UPDATE_ENDPOINT};
  c.updater.pubkey = PEXA_UPDATE_PUBKEY;
#ifdef PEXA_TEST_BUILD
  // The tests publish releases on loopback, signed with a key made for the run.
  if (const char* v = std::getenv("PEXA_TEST_UPDATE_ENDPOINT"); v && *v) c.updater.endpoints = {v};
  // Unset or empty keeps the built-in key; endpoint and key are replaced independently.
  if (const char* v = std::getenv("PEXA_TEST_UPDATE_PUBKEY"); v && *v) c.updater.pubkey = v;
#endif
  c.package = {"pexa", parse_version(kVersionText), "Brenvik", "pexa — QMS document cockpit", "pexa"};
  c.files = std::move(files);
  return c;
}

}  // namespace pexa::app
