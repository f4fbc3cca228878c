// Texts of the request protocol's three code families.
#include "efc/protocol.h"

namespace efc {

namespace {

// An empty detail adds no separator either: "missing parameter" with detail "op" reads "missing
// parameter: op", and without a detail it stays "missing parameter".
std::string withDetail(std::string text, const std::string& detail) {
  if (!detail.empty()) {
    text += ": ";
    text += detail;
  }
  return text;
}

}  // namespace

namespace protocol {

// Server puts this text beside the numeric code in a ServiceExceptionReport and in its rejection
// log. A code outside the family keeps the preset text, which doesn't show the number.
std::string service_exception_description(int code, const std::string& detail) {
  const char* text = "unknown exception";
  switch (code) {
    case kServiceOk: text = "OK"; break;
    case kVersionNotSupported: text = "protocol version is not supported"; break;
    case kMissingParameter: text = "missing parameter"; break;
    case kInvalidParameter: text = "invalid parameter"; break;
    case kUnknownOperation: text = "unknown operation"; break;
    case kSettingsError: text = "settings error"; break;
    default: break;
  }
  return withDetail(text, detail);
}

// The detail is appended for success too, so a plain answer travels as "OK: " plus its text;
// createSimpleResponse relies on that.
std::string operation_error_description(int code, const std::string& detail) {
  const char* text = "unknown error";
  switch (code) {
    case kOperationOk: text = "OK"; break;
    case kNotImplemented: text = "not implemented"; break;
    case kInternalError: text = "internal error"; break;
    case kIntermediateQueryError: text = "intermediate query error"; break;
    default: break;
  }
  return withDetail(text, detail);
}

}  // namespace protocol

namespace api {

// These are the codes the client calls and the Server lifecycle methods return, a different family
// from the two sent in replies. An unlisted code is written into the text, since a caller may have
// nothing else to show it.
std::string error_message(int code, const std::string& detail) {
  switch (code) {
    case kOk: return withDetail("no errors", detail);
    case kBadArguments: return withDetail("bad arguments", detail);
    case kStateError: return withDetail("state error", detail);
    case kInternalError: return withDetail("internal error", detail);
    case kHandlerAlreadyPresent: return withDetail("handler already present", detail);
    case kBadVehicleClass: return withDetail("bad vehicle class", detail);
    case kNotImplemented: return withDetail("not implemented", detail);
    case kTimedOut: return withDetail("network operation timed out", detail);
    case kCouldNotResolve: return withDetail("couldn't resolve hostname", detail);
    case kCouldNotConnect: return withDetail("couldn't connect", detail);
    case kResponseParseError: return withDetail("response parse error", detail);
    case kNetworkIoError: return withDetail("network i/o error", detail);
    case kServiceException: return withDetail("service exception", detail);
    case kResponseCodeError: return withDetail("response code indicates error", detail);
    case kHttpError: return withDetail("HTTP error", detail);
    default: return withDetail("unknown error " + std::to_string(code), detail);
  }
}

}  // namespace api

// Only success and "not implemented" survive the translation. Every other code, a time-out or bad
// arguments for example, becomes the protocol's internal error, so a caller that wants the cause
// known must pass it on as detail text.
int api_to_protocol_error(int apiCode) {
  if (apiCode == api::kOk) return protocol::kOperationOk;
  if (apiCode == api::kNotImplemented) return protocol::kNotImplemented;
  return protocol::kInternalError;
}

}  // namespace efc
