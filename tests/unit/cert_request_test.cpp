/*
 * Checks that certRequestUrl percent-encodes the name as a single query value and joins the server
 * text unchanged, slash included.
 */
#include "get/cert_request.h"

#include <gtest/gtest.h>

namespace {

TEST(CertRequest, NameIsOneQueryValue) {
  EXPECT_EQ(certRequestUrl("https://h:1", "a&b c%d/é~-._", "00ff"),
            "https://h:1/api/v1/cert?name=a%26b%20c%25d%2F%C3%A9~-._&token=00ff");
  EXPECT_EQ(certRequestUrl("http://h/", "x", "ab"), "http://h//api/v1/cert?name=x&token=ab");
}

}  // namespace
