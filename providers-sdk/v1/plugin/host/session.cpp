/*
 * Runs one provider process for a host and turns its failures into readable texts. Start launches
 * the plugin with every log line routed to Watch, serves the callback, and starts the heartbeat
 * thread last. Watch keeps, per device host, the latest failed first attempt parsed from those
 * lines; when Connect fails, ConnectError looks there for one logged since the connect began.
 * Close sets closing_, which ends Beat, and bounds the Shutdown request, the controller's stop and
 * the wait by one shared deadline. It then keeps the output and joins the heartbeat thread.
 */
#include "providers-sdk/v1/plugin/host/session.h"

#include <grpcpp/channel.h>

#include <algorithm>
#include <string>

#include "utils/thread.h"
#include "utils/utf8.h"

namespace plugin::host {

// A timeout gets a hint about the flag, an unreachable provider gets its message after a fixed
// prefix, and any other code gives the message as it is.
std::string CallError(const grpc::Status& st) {
  switch (st.error_code()) {
    case grpc::StatusCode::DEADLINE_EXCEEDED:
      return "no answer in time (raise --timeout for slow devices)";
    case grpc::StatusCode::UNAVAILABLE:
      return "the provider cannot be reached: " + st.error_message();
    default:
      return st.error_message();
  }
}

namespace {

bool Contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// The line without terminal colour sequences.
std::string WithoutColours(std::string_view line) {
  // Each sequence is ESC, then '[', then bytes up to a final byte in '@'..'~'. The loop's own ++i
  // skips that final byte, so "\x1b[31mred" gives "red". An ESC that is not followed by '[' is
  // kept, and a sequence without a final byte drops the rest of the line.
  std::string out;
  out.reserve(line.size());
  for (size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '\x1b' && i + 1 < line.size() && line[i + 1] == '[') {
      i += 2;
      while (i < line.size() && !(line[i] >= '@' && line[i] <= '~')) ++i;
      continue;
    }
    out += line[i];
  }
  return out;
}

// The value of the field `key=` in a log line: a quoted text unquoted, else the text up to the
// next blank. nullopt when the line has no such field.
std::optional<std::string> Field(std::string_view line, std::string_view key) {
  // The leading blank stops "url=" from matching inside another key such as "xurl=". A field that
  // opens the line is not found for the same reason.
  const std::string marker = " " + std::string(key) + "=";
  auto at = line.find(marker);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view v = line.substr(at + marker.size());
  // An unquoted value runs to the next blank, or to the line's end when find gives npos. An empty
  // value gives an empty string, not nullopt.
  if (v.empty() || v.front() != '"') return std::string(v.substr(0, v.find(' ')));
  std::string out;
  for (size_t i = 1; i < v.size(); ++i) {
    char c = v[i];
    if (c == '"') return out;
    // A backslash that is the last character of the line is kept as it is.
    if (c != '\\' || i + 1 >= v.size()) {
      out += c;
      continue;
    }
    char e = v[++i];
    // Reads up to n more characters as hex digits, stopping early when the line ends. Two digits
    // give one byte; four or eight give a code point that AppendRune adds to the output.
    auto hex = [&](size_t n) {
      uint32_t cp = 0;
      for (size_t k = 0; k < n && i + 1 < v.size(); ++k) {
        char h = v[++i];
        cp = cp * 16 + static_cast<uint32_t>(h >= 'a' ? h - 'a' + 10 : h >= 'A' ? h - 'A' + 10 : h - '0');
      }
      return cp;
    };
    switch (e) {
      case 'n': out += '\n'; break;
      case 't': out += '\t'; break;
      case 'r': out += '\r'; break;
      case 'x': out += static_cast<char>(hex(2)); break;
      case 'u': utils::AppendRune(out, static_cast<char32_t>(hex(4))); break;
      case 'U': utils::AppendRune(out, static_cast<char32_t>(hex(8))); break;
      // Any other escaped character, such as a quote or a backslash, stands for itself.
      default: out += e; break;
    }
  }
  // A quoted value with no closing quote gives what was read up to the line's end.
  return out;  // the line was cut inside the text
}

// Only lines that contain this text are parsed at all.
constexpr std::string_view kFirstFailure = "FortiOS device not reachable, trying again";

}  // namespace

// Code 0 falls to the default kind; ParseUnreachableLine passes 0 when the line has no curl_code.
// Only code 28 sets slow, which makes ConnectError suggest a longer timeout.
Unreachable DescribeTransportFailure(int code, std::string_view detail) {
  Unreachable u;
  u.detail = std::string(detail);
  switch (code) {
    case 5:  // a proxy's name
    case 6:
      u.kind = "unknown host name";
      break;
    case 7:
      u.kind = "connection refused";
      break;
    case 28:
      u.kind = "no answer";
      u.slow = true;
      break;
    case 35:
      // What OpenSSL says when the first bytes back are no TLS record (a plain HTTP server, say).
      if (Contains(detail, "wrong version number") || Contains(detail, "packet length too long") ||
          Contains(detail, "unknown protocol") || Contains(detail, "record layer failure")) {
        u.kind = "not a TLS answer (is it the device's HTTPS port?)";
      } else {
        u.kind = "TLS handshake failed";
      }
      break;
    case 51:
    case 58:
    case 60:
    case 77:
    case 83:
    case 90:
    case 91:
      u.kind = "TLS certificate not accepted";
      break;
    case 52:
    case 55:
    case 56:
      u.kind = "the device closed the connection without an answer";
      break;
    default:
      u.kind = "device not reachable";
      break;
  }
  return u;
}

std::optional<std::pair<std::string, Unreachable>> ParseUnreachableLine(std::string_view raw) {
  // The raw line is searched before the colours are stripped, so most lines cost one search.
  if (!Contains(raw, kFirstFailure)) return std::nullopt;
  std::string line = WithoutColours(raw);
  auto url = Field(line, "url");
  // A matching line without a url field gives nullopt.
  if (!url) return std::nullopt;
  std::string_view host = *url;
  if (auto scheme = host.find("://"); scheme != std::string_view::npos) host.remove_prefix(scheme + 3);
  host = host.substr(0, host.find_first_of("/?#"));
  std::string detail = Field(line, "error").value_or("");
  // "Get \"URL\": reason": the reason is what tells the failures apart.
  if (auto sep = detail.find("\": "); detail.rfind("Get \"", 0) == 0 && sep != std::string::npos) {
    detail.erase(0, sep + 3);
  }
  int code = 0;
  // atoi gives 0 for a value that is not a number, which leads to the default kind.
  if (auto c = Field(line, "curl_code")) code = std::atoi(c->c_str());
  return std::make_pair(std::string(host), DescribeTransportFailure(code, detail));
}

utils::Expected<std::unique_ptr<Provider>> Provider::Start(const LaunchOptions& launch,
                                                           std::chrono::milliseconds heartbeat) {
  // The Provider exists before the process starts, so the log callback already has an object to
  // call through its raw pointer.
  std::unique_ptr<Provider> p(new Provider());
  auto proc = PluginProcess::Start(launch, [raw = p.get()](std::string_view line) { raw->Watch(line); });
  if (!proc) return proc.error();
  p->proc_ = std::move(*proc);
  p->client_ = std::make_unique<ProviderClient>(p->proc_->channel());
  // gRPC may be short of threads of its own: a failure ends the provider and keeps the gRPC
  // objects instead of destroying them (see KeepForever).
  const auto abandon = [&p](utils::Error err) {
    p->proc_->Kill();
    KeepForever(std::move(p));
    return err;
  };
  auto id = p->proc_->ServeCallback(&p->callback_);
  if (!id) return abandon(id.error());
  p->callback_id_ = *id;
  // The thread holds a raw pointer; Close joins it, so it never outlives the Provider.
  auto beat = utils::StartThread([raw = p.get(), heartbeat] { raw->Beat(heartbeat); });
  if (!beat) return abandon(beat.error());
  p->heartbeat_ = std::move(*beat);
  return p;
}

// Close does nothing once it has run, so calling it here after an explicit Close is harmless; its
// error is dropped.
Provider::~Provider() { (void)Close(); }

void Provider::Beat(std::chrono::milliseconds interval) {
  pb::HeartbeatReq req;
  // The provider is told the full interval, in nanoseconds.
  req.Interval = static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(interval).count());
  for (;;) {
    {
      utils::MutexLock lock(mu_);
      // Checked before each heartbeat, so none starts after Close has begun.
      if (closing_) return;
    }
    pb::HeartbeatRes res;
    (void)client_->Heartbeat(req, &res, std::chrono::system_clock::now() + std::chrono::seconds(5));
    // The time is taken after the call returns. With 30 s, a heartbeat goes out about every 10 s
    // plus the call's own time. The inner loop sits out spurious wakeups, and a notify from Close
    // ends both loops.
    const auto next = std::chrono::steady_clock::now() + interval / 3;
    utils::UniqueLock lock(mu_);
    while (!closing_) {
      if (cv_.wait_until(lock.Native(), next) == std::cv_status::timeout) break;
    }
  }
}

void Provider::Watch(std::string_view line) {
  auto failure = ParseUnreachableLine(line);
  if (!failure) return;
  constexpr size_t kMostHosts = 4096;
  const auto now = std::chrono::steady_clock::now();
  utils::MutexLock lock(failures_mu_);
  // Only a host not seen before evicts at the bound. The one with the oldest `at` is found by a
  // linear scan; a known host is overwritten in place.
  if (failures_.size() >= kMostHosts && !failures_.count(failure->first)) {
    auto oldest = std::min_element(failures_.begin(), failures_.end(),
                                   [](const auto& a, const auto& b) { return a.second.at < b.second.at; });
    failures_.erase(oldest);
  }
  failures_[failure->first] = Failure{now, std::move(failure->second)};
}

std::string Provider::ConnectError(const grpc::Status& st, const std::string& host,
                                   std::chrono::steady_clock::time_point since) {
  std::optional<Unreachable> why;
  {
    utils::MutexLock lock(failures_mu_);
    auto it = failures_.find(host);
    // Failures logged before `since` belong to an earlier attempt and are not used as the reason.
    if (it != failures_.end() && it->second.at >= since) why = it->second.why;
  }
  if (!why) return CallError(st);
  if (st.error_code() == grpc::StatusCode::DEADLINE_EXCEEDED) {
    return "cannot reach the device: " + why->Text() +
           (why->slow ? " (raise --timeout for slow devices)"
                      : " (the provider was still trying again when this device's time ran out)");
  }
  // The provider's own final text stays whole after the reason.
  if (st.error_message().rfind("Error found: ", 0) == 0) return "cannot reach the device: " + why->kind + ": " + st.error_message();
  // Without the provider's final text, a known reason is not added.
  return CallError(st);
}

std::unique_ptr<ProviderClient> Provider::NewClient() const {
  return std::make_unique<ProviderClient>(proc_->NewChannel());
}

std::shared_ptr<ProviderClient> Provider::SpareClient(size_t slot) {
  utils::MutexLock lock(spare_mu_);
  // The vector grows to any slot asked for. Clients already made stay where they are, and callers'
  // shared_ptrs keep them alive.
  if (spare_.size() <= slot) spare_.resize(slot + 1);
  if (!spare_[slot]) spare_[slot] = NewClient();
  return spare_[slot];
}

utils::Expected<pb::Asset> Provider::ParseCLI(const std::string& connector, const Flags& flags, Deadline deadline) {
  pb::ParseCLIReq req;
  req.Connector = connector;
  req.Flags = flags;
  pb::ParseCLIRes res;
  auto st = client_->ParseCLI(req, &res, deadline);
  if (!st.ok()) return utils::Error::New(CallError(st));
  // A successful call whose Asset is null is still an error.
  if (!res.Asset) return utils::Error::New("the provider made no asset of the flags");
  return *res.Asset;
}

utils::Expected<pb::ConnectRes> Provider::Connect(const pb::Asset& asset, Deadline deadline) {
  pb::ConnectReq req;
  req.Asset = ::vt::Ptr<pb::Asset>(asset);
  req.CallbackServer = callback_id_;
  std::string host;
  // The host comes only from the first connection. Without one it stays empty, and ConnectError
  // then finds no reason for it.
  if (!req.Asset->Connections.empty() && req.Asset->Connections.front()) {
    pb::Config& conf = *req.Asset->Connections.front();
    host = conf.Host;
    if (conf.Id == 0) {
      // With an id of its own the provider builds the connection (and checks the device) outside
      // the lock that every other connect and read needs. The option is what the provider sets
      // when it issues the id itself: the platform is detected during the connect, as before.
      conf.Id = next_connection_++;
      conf.Options["disable-delayed-discovery"] = "true";
    }
  }
  // The time is taken before the call, so a failure logged during the connect counts as a reason.
  const auto started = std::chrono::steady_clock::now();
  pb::ConnectRes res;
  auto st = client_->Connect(req, &res, deadline);
  if (!st.ok()) return utils::Error::New(ConnectError(st, host, started));
  return res;
}

void Provider::Disconnect(uint32_t connection) {
  pb::DisconnectReq req;
  req.Connection = connection;
  pb::DisconnectRes res;
  (void)client_->Disconnect(req, &res, std::chrono::system_clock::now() + std::chrono::seconds(5));
}

utils::Error Provider::Close() {
  {
    utils::MutexLock lock(mu_);
    // Only the first Close does the work; later calls return an empty error.
    if (closing_) return {};
    closing_ = true;
  }
  // Wakes Beat from its wait, so it returns without another heartbeat.
  cv_.notify_all();
  utils::Error err;
  if (proc_) {
    // Every step has its share of one bound: a provider still busy with a device must not hold
    // the host past it.
    const auto until = std::chrono::steady_clock::now() + kCloseTime;
    // Each step gets what is left of the bound, at most `most` and at least 1 ms. With 1000 ms,
    // the Shutdown request gets up to 400 and the stop up to 300; if both use their whole share,
    // the wait gets about 300.
    auto left = [&until](std::chrono::milliseconds most) {
      auto rest = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      return std::clamp(rest, std::chrono::milliseconds(1), most);
    };
    pb::ShutdownReq req;
    pb::ShutdownRes res;
    (void)client_->Shutdown(req, &res, std::chrono::system_clock::now() + left(std::chrono::milliseconds(400)));
    err = proc_->Shutdown(left(std::chrono::milliseconds(300)));
    // A process that does not end in time replaces any error from the stop.
    if (!proc_->Wait(left(kCloseTime))) {
      err = utils::Error::New("the provider did not end within " + std::to_string(kCloseTime.count()) +
                              " ms of the stop; it was killed");
    }
    // Kept before proc_ is reset, so Output and StdioOutput still answer after Close.
    stdio_ = proc_->StdioErr() + proc_->StdioOut();
    output_ = proc_->ProcessErr() + stdio_;
    proc_.reset();  // kills it if still there, and removes its socket folder
  }
  // A heartbeat on its way ends with the provider.
  if (heartbeat_.joinable()) heartbeat_.join();
  return err;
}

// While the process is held, its output is read live, in the order process error, stdio error,
// stdio out; after Close, the kept copy is used.
std::string Provider::Output() const { return proc_ ? proc_->ProcessErr() + proc_->StdioErr() + proc_->StdioOut() : output_; }

std::string Provider::StdioOutput() const { return proc_ ? proc_->StdioErr() + proc_->StdioOut() : stdio_; }

}  // namespace plugin::host
