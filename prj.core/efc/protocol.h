// The lane's request protocol: the codes both ends agree on and their texts.
//
// Three families of int codes: service exception codes (a request refused as a whole), operation
// status codes (the outcome of one operation, in the reply's "Status") and client result codes
// (what a client call or the server's start and stop report, from 200000 upwards). Every text
// function appends ": " and the detail only when the detail is not empty.
#pragma once

#include <string>

namespace efc {

namespace protocol {

// The only protocol version.
inline constexpr int kVersion = 1;

// Service exception codes.
inline constexpr int kServiceOk = 0;
inline constexpr int kVersionNotSupported = 1;
inline constexpr int kMissingParameter = 2;
inline constexpr int kInvalidParameter = 3;
inline constexpr int kUnknownOperation = 4;
inline constexpr int kSettingsError = 5;

// Operation status codes.
inline constexpr int kOperationOk = 0;
inline constexpr int kNotImplemented = 100000;
inline constexpr int kInternalError = 100001;
inline constexpr int kIntermediateQueryError = 100002;

std::string service_exception_description(int code, const std::string& detail);
std::string operation_error_description(int code, const std::string& detail);

}  // namespace protocol

namespace api {

// Client result codes.
inline constexpr int kOk = 0;
inline constexpr int kBadArguments = 200000;
inline constexpr int kStateError = 200001;
inline constexpr int kInternalError = 200002;
inline constexpr int kHandlerAlreadyPresent = 200003;
inline constexpr int kBadVehicleClass = 200004;
inline constexpr int kNotImplemented = 200005;
inline constexpr int kTimedOut = 200006;
inline constexpr int kCouldNotResolve = 200007;
inline constexpr int kCouldNotConnect = 200008;
inline constexpr int kResponseParseError = 200009;
inline constexpr int kNetworkIoError = 200010;
inline constexpr int kServiceException = 200011;
inline constexpr int kResponseCodeError = 200012;
inline constexpr int kHttpError = 200013;

// An unlisted code reads "unknown error " and the code in decimal, sign included.
std::string error_message(int code, const std::string& detail);

}  // namespace api

// The operation status that reports a client result to whoever asked for the operation.
int api_to_protocol_error(int apiCode);

}  // namespace efc
