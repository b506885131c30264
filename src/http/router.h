// Routes requests by method and path pattern. A pattern is "[METHOD ]/path";
// {name} matches one path segment (its value is read with pathValue), {$}
// matches the end of the path, and a pattern ending in "/" matches every path
// below it. A pattern without a method matches every method; GET also
// answers HEAD. When several patterns match, the most specific wins.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "http/http.h"

namespace http {

class Router {
 public:
  // Registers a handler; a malformed pattern is a programming error (aborts).
  void handle(std::string_view pattern, HandlerFunc h);

  // The handler for a request, with its path values set on the request, or nullptr.
  const HandlerFunc* match(Request& r) const;
  // The pattern text that matches method and path, or empty (for tests).
  std::string matchPattern(std::string_view method, std::string_view path) const;

  // Serves a request: a path that is not clean is redirected to its clean
  // form; without a match the answer is 404 "404 page not found".
  void serve(ResponseWriter& w, Request& r) const;

 private:
  struct Seg {
    enum Kind { literal, wild } kind;
    std::string text;  // literal text or wildcard name
  };
  struct Pattern {
    std::string text;
    std::string method;
    std::vector<Seg> segs;
    bool multi = false;  // ends with "/": matches everything below
    HandlerFunc h;
  };
  static bool matches(const Pattern& p, std::string_view method, const std::vector<std::string>& segs);
  static bool moreSpecific(const Pattern& a, const Pattern& b);
  const Pattern* find(std::string_view method, std::string_view rawPath, std::vector<std::string>* segs) const;

  std::vector<Pattern> patterns_;
};

// The path with "." and ".." resolved and repeated slashes collapsed; a
// trailing slash is kept.
std::string cleanPath(std::string_view p);

// Lets GET and HEAD through; any other method gets 405 "method not allowed".
HandlerFunc getOnly(HandlerFunc next);

}  // namespace http
