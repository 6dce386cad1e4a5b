// The request kinds of the application interface as one table. The
// application interface, the envelope constructors, the three clients and
// the gRPC service expand it, so a kind is added or changed in one place.
//
// ZYX_ABCI_APP_METHODS(X) lists the kinds that reach the application:
//   X(Name, Params, AppParams, Args)
// Name      the kind (Request##Name, Response##Name, Name##Async, ...);
// Params    the parameter list of the client forms and envelope constructors;
// AppParams the parameter list of Application::Name (by value);
// Args      the arguments that forward either list.
// A request record written `Request##Name Args` is a copy of the caller's
// (value-initialised for Commit, which takes no argument).
//
// ZYX_ABCI_CLIENT_METHODS(X) adds Echo, which the client and the gRPC server
// answer themselves: every kind with uniform Async and Sync client forms.
// ZYX_ABCI_SERVICE_METHODS(X) adds Flush: every method of the gRPC service.
#pragma once

#define ZYX_ABCI_APP_METHODS(X)                                                                                      \
  X(Info, (const ::zyx::abci::types::RequestInfo& req), (::zyx::abci::types::RequestInfo req), (req))                \
  X(SetOption, (const ::zyx::abci::types::RequestSetOption& req), (::zyx::abci::types::RequestSetOption req), (req)) \
  X(DeliverTx, (const ::zyx::abci::types::RequestDeliverTx& req), (::zyx::abci::types::RequestDeliverTx req), (req)) \
  X(CheckTx, (const ::zyx::abci::types::RequestCheckTx& req), (::zyx::abci::types::RequestCheckTx req), (req))       \
  X(Query, (const ::zyx::abci::types::RequestQuery& req), (::zyx::abci::types::RequestQuery req), (req))             \
  X(Commit, (), (), ())                                                                                              \
  X(InitChain, (const ::zyx::abci::types::RequestInitChain& req), (::zyx::abci::types::RequestInitChain req), (req)) \
  X(BeginBlock, (const ::zyx::abci::types::RequestBeginBlock& req), (::zyx::abci::types::RequestBeginBlock req),     \
    (req))                                                                                                           \
  X(EndBlock, (const ::zyx::abci::types::RequestEndBlock& req), (::zyx::abci::types::RequestEndBlock req), (req))

#define ZYX_ABCI_CLIENT_METHODS(X)             \
  X(Echo, (const std::string& msg), (), (msg)) \
  ZYX_ABCI_APP_METHODS(X)

#define ZYX_ABCI_SERVICE_METHODS(X) \
  X(Flush, (), (), ())              \
  ZYX_ABCI_CLIENT_METHODS(X)
