// One message to the push engine's publisher (an nchan publisher location, say): an HTTP POST
// whose body is the event's data and whose X-EventSource-Event header names the event, which the
// engine then sends to every daemon that holds the event stream open.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "protocol/event_spread.h"

namespace ostrune::pack {

inline constexpr std::string_view kDefaultNotifyEvent = "manifest_updated";

struct notifyRequest {
  std::string url;  // http:// or https:// publisher address
  std::string event = std::string(kDefaultNotifyEvent);
  std::string data;
  // Daemons wait a random part of it before their pass; 0: each starts at once.
  std::chrono::seconds spread{0};
  // Bounds connecting, sending and waiting for the answer, each on its own.
  std::chrono::seconds timeout{10};
  // How long notifyWithRetry goes on trying a publisher that does not take the message for now.
  std::chrono::seconds retryFor{30};
};

// An answer that says the message was not taken for now (502, 503, 504), or none at all: the
// publisher closed the connection or did not answer in time, as while nginx reconnects to a
// restarted Redis. Worth another try; a refused connection or any other answer is not.
extern const errorKind notifyUnanswered;

// The data as it is posted: the request's data and, with a spread, its spread word.
std::string notifyData(const notifyRequest& request);

// "30s", "2m": a whole number of seconds or minutes up to kMaxEventSpread, the longest a daemon
// waits; 0 for none.
result<std::chrono::seconds> parseSpread(std::string_view text);

// Refuses what is not an absolute http(s) URL with a host, before anything is published.
error checkNotifyURL(std::string_view url);

// Refuses an event name that is not one line of text (it goes out as a header).
error checkEventName(std::string_view name);

struct publisherAnswer {
  std::string body;
  // The channel is kept in Redis (the shipped publisher says so in a header): its subscriber
  // count then is not the number of open streams.
  bool redisChannel = false;
};

// Sends the message once and returns the publisher's answer. Fails, naming the URL, when the
// publisher gives no answer or an answer other than 2xx (kind notifyUnanswered when another try
// may do better); redirects are not followed.
result<publisherAnswer> sendNotify(const notifyRequest& request);

// sendNotify, tried again with back-off (a quarter second, doubling up to 4 s) while the
// publisher does not take the message for now (notifyUnanswered), until retryFor has passed since
// the first try; no try begins after that. `onRetry` hears each such failure and the wait that
// follows it. The last try's error says how many tries were made.
using retryFn = std::function<void(const error& failure, std::chrono::milliseconds wait)>;
result<publisherAnswer> notifyWithRetry(const notifyRequest& request, const retryFn& onRetry);

// The subscriber count in an nchan publisher's answer ("active subscribers: N"); empty when the
// answer holds none.
std::string subscriberCount(std::string_view answer);

}  // namespace ostrune::pack
