/*
 * Carries JSON-RPC calls over HTTP, one at a time or gathered in a batch. A call takes an id from
 * the client's counter, is encoded to JSON, posted by Exchange, and its answer is checked against
 * that id before the caller's ResultSink decodes the result. A batch draws its ids from the same
 * counter, keeps its requests until Send, then posts them as one JSON array and pairs the answers
 * with the sinks by id. The request counter and the batch queue are each guarded by a mutex.
 */
#include <set>
#include <unordered_map>

#include "core/consensus/vestragraph/rpc/lib/client/http_client.h"
#include "libs/encoding/base64.h"
#include "libs/format/format.h"

namespace zyx::vestragraph::rpc::lib::client {

// A null client panics, while a remote that does not parse comes back as an ordinary error.
errors::Result<std::shared_ptr<JSONRPCClient>> NewJSONRPCClientWithHTTPClient(std::string_view remote,
                                                                              std::shared_ptr<HTTPClient> client) {
  if (!client) throw errors::Panic("nil http.Client provided");
  auto u = NewParsedURL(remote);
  if (u.err) return format::Errorf("invalid remote %s: %s", std::string(remote), u.err.Text());
  u.value.SetDefaultSchemeHTTP();
  std::shared_ptr<JSONRPCClient> c(new JSONRPCClient());
  c->address_ = u.value.GetTrimmedURL();
  // The trimmed URL leaves out the user info, so the credentials are kept here for Exchange to
  // send as a header.
  c->username_ = u.value.username;
  c->password_ = u.value.password;
  c->client_ = std::move(client);
  c->cdc_ = std::make_shared<amino::Codec>();
  return c;
}

errors::Result<std::shared_ptr<JSONRPCClient>> NewJSONRPCClient(std::string_view remote) {
  auto hc = DefaultHTTPClient(remote);
  if (hc.err) return hc.err;
  return NewJSONRPCClientWithHTTPClient(remote, std::move(hc.value));
}

int64_t JSONRPCClient::NextRequestID() {
  std::lock_guard lock(mtx_);
  return next_req_id_++;
}

// shared_from_this needs the client to be owned by a shared_ptr already, as the constructors above
// arrange. The batch then keeps the client alive.
std::shared_ptr<JSONRPCRequestBatch> JSONRPCClient::NewRequestBatch() {
  return std::make_shared<JSONRPCRequestBatch>(shared_from_this());
}

errors::Result<std::string> JSONRPCClient::Exchange(const std::string& body) {
  HTTPPost post;
  post.url = address_;
  post.body = body;
  post.headers.emplace_back("Content-Type", "text/json");
  // One non-empty part is enough for the header: user "u" without a password is encoded as "u:".
  if (!username_.empty() || !password_.empty()) {
    const std::string cred = username_ + ":" + password_;
    post.headers.emplace_back(
        "Authorization", "Basic " + encoding::Base64::Std().Encode(
                                        std::span(reinterpret_cast<const uint8_t*>(cred.data()), cred.size())));
  }
  auto answer = client_->Post(post);
  if (answer.err) return errors::WrapPrefix("Post failed", answer.err);
  return std::move(answer.value.body);
}

errors::Error JSONRPCClient::Call(const std::string& method, const types::NamedParams& params, ResultSink result) {
  // The id is used up even if encoding or posting fails later, so gaps in the sequence are normal.
  const int64_t id = NextRequestID();
  auto req = types::MapToRequest(*cdc_, types::JSONRPCIntID(id), method, params);
  if (req.err) return errors::WrapPrefix("failed to encode params", req.err);
  auto body = req.value.MarshalJSON();
  if (body.err) return errors::WrapPrefix("failed to marshal request", body.err);
  auto answer = Exchange(body.value);
  if (answer.err) return answer.err;
  return UnmarshalResponseBytes(*cdc_, answer.value, id, result);
}

// ---------------------------------------------------------------- decoding

errors::Error UnmarshalResponseBytes(const amino::Codec& cdc, std::string_view body, int64_t expected_id,
                                     const ResultSink& result) {
  types::RPCResponse resp;
  if (auto err = resp.UnmarshalJSON(body)) return errors::WrapPrefix("error unmarshalling", err);
  // The server's error is returned before the id is looked at, since JSON-RPC lets an error answer
  // carry a null id when the request could not be read.
  if (resp.Error) return resp.Error->AsError();
  errors::Error idErr;
  if (!resp.ID) {
    idErr = errors::Error::New("no ID");
  } else if (!resp.ID->IsInt()) {
    idErr = format::Errorf("expected JSONRPCIntID, but got: %s", resp.ID->TypeName());
  } else if (resp.ID->IntValue() != expected_id) {
    idErr = format::Errorf("response ID (%d) does not match request ID (%d)", resp.ID->IntValue(), expected_id);
  }
  if (idErr) return errors::WrapPrefix("wrong ID", idErr);
  if (auto err = result(cdc, resp.Result)) return errors::WrapPrefix("error unmarshalling result", err);
  return {};
}

// Works in passes: ids first, then server errors, then results. A wrong id or a server error
// therefore returns before any sink has run. A failing sink stops the last pass, and results
// decoded before it stay filled.
errors::Error UnmarshalResponseBytesArray(const amino::Codec& cdc, std::string_view body,
                                          const std::vector<int64_t>& ids, const std::vector<ResultSink>& results) {
  auto list = types::UnmarshalResponses(body);
  if (list.err) return errors::WrapPrefix("error unmarshalling", list.err);
  const auto& responses = list.value;
  if (responses.size() != results.size()) {
    return format::Errorf(
        "expected %d result objects into which to inject responses, but got %d", responses.size(), results.size());
  }
  for (const auto& r : responses) {
    if (!r.ID) return errors::Error::New("expected JSONRPCIntID, got <nil>");
    if (!r.ID->IsInt()) return format::Errorf("expected JSONRPCIntID, got %s", r.ID->TypeName());
  }
  // Each answer goes to the request of its id: servers need not keep order.
  std::unordered_map<int64_t, size_t> pending;
  // Maps each id to its place in the batch. With ids {7, 8} and answers in the order 8, 7, pending
  // is {7:0, 8:1} and target becomes {1, 0}.
  for (size_t i = 0; i < ids.size(); ++i) pending.emplace(ids[i], i);
  std::vector<size_t> target(responses.size());
  for (size_t i = 0; i < responses.size(); ++i) {
    auto it = pending.find(responses[i].ID->IntValue());
    if (it == pending.end()) {
      return errors::WrapPrefix("wrong IDs", format::Errorf("unsolicited ID #%d: %v", i, responses[i].ID->IntValue()));
    }
    target[i] = it->second;
    // Each id may be answered once. A repeated id is no longer found and is reported as
    // unsolicited, so no sink runs twice.
    pending.erase(it);
  }
  for (size_t i = 0; i < responses.size(); ++i) {
    if (responses[i].Error) return responses[i].Error->AsError();
  }
  for (size_t i = 0; i < responses.size(); ++i) {
    const size_t k = target[i];
    // k is the request's place in the batch, not the answer's place in the reply, and the error
    // text counts by it too.
    if (auto err = results[k](cdc, responses[i].Result)) {
      return errors::WrapPrefix(format::Sprintf("error unmarshalling #%d result", k), err);
    }
  }
  return {};
}

// ---------------------------------------------------------------- batches

errors::Error JSONRPCRequestBatch::Call(const std::string& method, const types::NamedParams& params,
                                        ResultSink result) {
  // The id and the encoding are done before the lock is taken, so requests added from several
  // threads may be queued out of id order. Answers are matched by id, so this does no harm.
  const int64_t id = client_->NextRequestID();
  auto req = types::MapToRequest(client_->Codec(), types::JSONRPCIntID(id), method, params);
  if (req.err) return req.err;
  std::lock_guard lock(mtx_);
  requests_.push_back(Buffered{std::move(req.value), std::move(result)});
  return {};
}

size_t JSONRPCRequestBatch::Count() {
  std::lock_guard lock(mtx_);
  return requests_.size();
}

size_t JSONRPCRequestBatch::Clear() {
  std::lock_guard lock(mtx_);
  const size_t n = requests_.size();
  requests_.clear();
  return n;
}

// Holds the lock through the exchange and the decoding, so Call, Count and Clear on other threads
// wait until the answers are handled. A sink must not call back into its own batch.
errors::Error JSONRPCRequestBatch::Send() {
  std::lock_guard lock(mtx_);
  std::vector<Buffered> queued;
  // The queue is emptied before anything can fail: after an error the requests are gone and must
  // be added again to be retried.
  queued.swap(requests_);
  std::string body = "[";
  std::vector<int64_t> ids;
  std::vector<ResultSink> results;
  for (size_t i = 0; i < queued.size(); ++i) {
    auto r = queued[i].request.MarshalJSON();
    if (r.err) return errors::WrapPrefix("failed to marshal requests", r.err);
    if (i > 0) body += ',';
    body += r.value;
    // ids and results grow together, so index i means the same request in both when the answers
    // are matched.
    ids.push_back(queued[i].request.ID->IntValue());
    results.push_back(queued[i].result);
  }
  body += ']';
  auto answer = client_->Exchange(body);
  if (answer.err) return answer.err;
  return UnmarshalResponseBytesArray(client_->Codec(), answer.value, ids, results);
}

}  // namespace zyx::vestragraph::rpc::lib::client
