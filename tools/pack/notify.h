// One message to the push engine's publisher (an nchan publisher location, say): an HTTP POST
// whose body is the event's data and whose X-EventSource-Event header names the event, which the
// engine then sends to every daemon that holds the event stream open.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "base/error.h"

namespace ostrune::pack {

inline constexpr std::string_view kDefaultNotifyEvent = "manifest_updated";

struct notifyRequest {
  std::string url;  // http:// or https:// publisher address
  std::string event = std::string(kDefaultNotifyEvent);
  std::string data;
  // Bounds connecting, sending and waiting for the answer, each on its own.
  std::chrono::seconds timeout{10};
};

// Refuses what is not an absolute http(s) URL with a host, before anything is published.
error checkNotifyURL(std::string_view url);

// Refuses an event name that is not one line of text (it goes out as a header).
error checkEventName(std::string_view name);

// Sends the message and returns the publisher's answer body. Fails, naming the URL, when the
// publisher gives no answer or an answer other than 2xx; redirects are not followed.
result<std::string> sendNotify(const notifyRequest& request);

// The subscriber count in an nchan publisher's answer ("active subscribers: N"); empty when the
// answer holds none.
std::string subscriberCount(std::string_view answer);

}  // namespace ostrune::pack
