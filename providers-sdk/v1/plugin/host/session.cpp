#include "providers-sdk/v1/plugin/host/session.h"

#include <grpcpp/channel.h>

namespace plugin::host {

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

utils::Expected<std::unique_ptr<Provider>> Provider::Start(const LaunchOptions& launch,
                                                           std::chrono::milliseconds heartbeat) {
  std::unique_ptr<Provider> p(new Provider());
  auto proc = PluginProcess::Start(launch);
  if (!proc) return proc.error();
  p->proc_ = std::move(*proc);
  p->client_ = std::make_unique<ProviderClient>(p->proc_->channel());
  auto id = p->proc_->ServeCallback(&p->callback_);
  if (!id) return id.error();
  p->callback_id_ = *id;
  p->heartbeat_ = std::thread([raw = p.get(), heartbeat] { raw->Beat(heartbeat); });
  return p;
}

Provider::~Provider() { (void)Close(); }

void Provider::Beat(std::chrono::milliseconds interval) {
  pb::HeartbeatReq req;
  req.Interval = static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(interval).count());
  for (;;) {
    {
      utils::MutexLock lock(mu_);
      if (closing_) return;
    }
    pb::HeartbeatRes res;
    (void)client_->Heartbeat(req, &res, std::chrono::system_clock::now() + std::chrono::seconds(5));
    const auto next = std::chrono::steady_clock::now() + interval / 3;
    utils::UniqueLock lock(mu_);
    while (!closing_) {
      if (cv_.wait_until(lock.Native(), next) == std::cv_status::timeout) break;
    }
  }
}

std::unique_ptr<ProviderClient> Provider::NewClient() const {
  return std::make_unique<ProviderClient>(proc_->NewChannel());
}

std::shared_ptr<ProviderClient> Provider::SpareClient(size_t slot) {
  utils::MutexLock lock(spare_mu_);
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
  if (!res.Asset) return utils::Error::New("the provider made no asset of the flags");
  return *res.Asset;
}

utils::Expected<pb::ConnectRes> Provider::Connect(const pb::Asset& asset, Deadline deadline) {
  pb::ConnectReq req;
  req.Asset = ::vt::Ptr<pb::Asset>(asset);
  req.CallbackServer = callback_id_;
  pb::ConnectRes res;
  auto st = client_->Connect(req, &res, deadline);
  if (!st.ok()) return utils::Error::New(CallError(st));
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
    if (closing_) return {};
    closing_ = true;
  }
  cv_.notify_all();
  if (heartbeat_.joinable()) heartbeat_.join();
  if (!proc_) return {};
  pb::ShutdownReq req;
  pb::ShutdownRes res;
  (void)client_->Shutdown(req, &res, std::chrono::system_clock::now() + std::chrono::seconds(5));
  utils::Error err = proc_->Shutdown();
  if (!proc_->Wait(std::chrono::seconds(5))) {
    if (!err) err = utils::Error::New("the provider did not end after the controller's stop; it was killed");
  }
  output_ = proc_->ProcessErr() + proc_->StdioErr() + proc_->StdioOut();
  proc_.reset();  // kills it if still there, and removes its socket folder
  return err;
}

std::string Provider::Output() const { return proc_ ? proc_->ProcessErr() + proc_->StdioErr() + proc_->StdioOut() : output_; }

}  // namespace plugin::host
