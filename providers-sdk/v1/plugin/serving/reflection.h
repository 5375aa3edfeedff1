// Server reflection: lists the services a server offers and serves the schemas of its messages,
// from the process's generated descriptor pool. The pool is built at the first question, not
// when the server starts.
#pragma once

#include <functional>
#include <memory>

namespace grpc {
class ServerBuilderOption;
}  // namespace grpc

namespace plugin::serving {

// A builder option that adds the reflection service to the server; it lists every service the
// server offers, itself and the health service included, in the order the server took them.
// `before_first_answer`, when set, runs once before the pool is first read (it may add to it).
std::unique_ptr<grpc::ServerBuilderOption> ReflectionOption(std::function<void()> before_first_answer = {});

}  // namespace plugin::serving
