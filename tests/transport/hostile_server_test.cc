// Servers that are not who they should be, lead elsewhere, break off or never end.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cloud.h"
#include "fake_platform.h"
#include "kivo_request.h"

using namespace testsupport;
using kivosim::CertificateKind;
using kivosim::ConnectionFault;
using kivosim::End;
using kivosim::Fault;
using kivosim::Framing;

namespace {

constexpr char kBundle[] = "/etc/ssl/certs/ca-certificates.crt";

KivoRequest Secret(bool get) {
  KivoRequest request{{{"passwd", "canary-parameter"}}, get};
  request.accountId = "1001";
  request.password = "canary-password";
  return request;
}

TEST(HostileServer, AWrongCertificateGetsNoByteOfTheRequest) {
  for (std::size_t kind = 0; kind < kivosim::CertificateKindNames().size(); ++kind) {
    SCOPED_TRACE(kivosim::CertificateKindNames()[kind]);
    const auto certificate = static_cast<CertificateKind>(kind);
    const bool good = certificate == CertificateKind::kGood || certificate == CertificateKind::kWithIntermediate;
    FakePlatform device;
    Cloud cloud;
    cloud.AnswerAll(200, "{}");
    cloud->QueueCertificate(certificate);
    const Answer answer = Secret(kind % 2 != 0).Send();
    EXPECT_EQ(good ? 99 : KIVO_ERR_SEND, answer.code);
    EXPECT_TRUE(cloud->WaitIdle());
    EXPECT_EQ(1u, cloud->Connections());
    EXPECT_EQ(good, cloud->ApplicationBytes() > 0);
    EXPECT_TRUE(good || answer.curlCode == 60 || answer.curlCode == 35) << answer.curlCode;
  }
}

TEST(HostileServer, EachConnectionIsCheckedAnew) {
  FakePlatform device;
  device.ShortenTimeOuts(5);
  Cloud cloud;
  cloud.AnswerAll(200, "{}");
  cloud->QueueFault("*", Fault::NeverAnswer());
  cloud->QueueCertificate(CertificateKind::kGood);
  cloud->QueueCertificate(CertificateKind::kExpired);
  EXPECT_EQ(60, Secret(false).Send().curlCode) << "the second attempt met another server";
  EXPECT_EQ(1u, cloud.Requests().size());

  const std::string trusted = ReadFile(kBundle);
  cloud->ClearJournal();
  WriteFile(kBundle, "");
  EXPECT_EQ(-1, Secret(false).Send().result) << "the CA was withdrawn";
  EXPECT_TRUE(cloud->WaitIdle());
  EXPECT_EQ(0u, cloud->ApplicationBytes());
  WriteFile(kBundle, trusted);
  EXPECT_EQ(0, Secret(false).Send().result);
}

TEST(HostileServer, OnlyAWholeAnswerOfAnHttpsHostArrivesAndNoSecretIsLogged) {
  constexpr std::size_t kMost = 16u << 20;
  const std::string inClear = "http://127.0.0.1:" + std::to_string(Cloud::Sim().PlainHttpPort());
  const std::string most(kMost, 'x'), curl = "Failed to curl perform, ", none = "Failed to get response", any = "";
  const auto refused = [](int status, const std::string& body) {
    return "Failed to request packages, httpResponseCode=" + std::to_string(status) + ", data=" + body;
  };
  const auto redirect = [](const std::string& location, int times = 1) {
    Fault fault = Fault::Redirect(location, 307);
    fault.times = times;
    return fault;
  };
  Fault nothing = Fault::Answer(200, "x"), noHead = nothing, noFault;
  nothing.cutAfter = 0;
  noHead.cutAfter = 20;  // libcurl takes a head that ends early for a whole one
  const struct {
    Fault fault;
    std::string body, log;  // what arrives, or what is logged; `curl` goes on with libcurl's words
    std::size_t requests = 1;
    int curlCode = -1;  // any
    std::string host = kHost;
  } rows[] = {
      {Fault::Answer(200, "{\"a\":1}"), "{\"a\":1}", any, 1, 0},
      {Fault::Answer(400, "{\"error\":\"badauth\"}"), "{\"error\":\"badauth\"}", any, 1, 0},
      {Fault::Answer(200, " \r\n\t x y \n"), "x y", any},
      {Fault::Answer(200, ""), "", none, 1, 0},
      {Fault::Answer(201, "made"), "", refused(201, "made"), 1, 0},
      {Fault::Answer(204, ""), "", refused(204, "")},
      {Fault::Answer(500, "%n%s%s"), "", refused(500, "%n%s%s")},
      {Fault::Answer(500, "{\"access_token\":\"0123456789canary\",\"id_token\" : \"0123456789canary\",\"a\":1}"), "",
       refused(500, "{\"access_token\":\"0123456789...\",\"id_token\" : \"0123456789...\",\"a\":1}")},
      {Fault::Answer(500, "{\"refresh_token\":\"0123456789canary\",\"code_verifier\":\"0123456789canary\"}"), "",
       refused(500, "{\"refresh_token\":\"0123456789...\",\"code_verifier\":\"0123456789...\"}")},
      {Fault::Answer(500, "grant_code=0123456789canary&lu_token=0123456789canary&api_key=0123456789canary&x=1"), "",
       refused(500, "grant_code=0123456789...&lu_token=0123456789...&api_key=0123456789...&x=1")},
      {Fault::Answer(500, "{\"passwd\":\"canary\",\"passwd_new\":\"ca\\\"nary\",\"passwd_confirmation\":\"canary\"}"),
       "", refused(500, "{\"passwd\":\"...\",\"passwd_new\":\"...\",\"passwd_confirmation\":\"...\"}")},
      {Fault::Answer(500, "passwd=\"canary\" kivoPW = canary"), "", refused(500, "passwd=\"...\" kivoPW = ...")},
      {Fault::Answer(500, "{'auth_key':'0123456789canary'} auth_key%3D0123456789canary&b"), "",
       refused(500, "{'auth_key':'0123456789...'} auth_key%3D0123456789...&b")},
      {Fault::Answer(500, "[kivoPW] => canary0\n[\"kivoPW\"]=>\n  string(7) \"canary0\"\n'kivoPW' => 'canary0',"), "",
       "?"},
      {Fault::Answer(500, "<kivoPW>canary0</kivoPW><td>kivoPW</td> <td class=\"v\">canary0</td>"), "", "?"},
      {Fault::Answer(500, "Authorization: Bearer 0123456789canary.e30.c2ln\r\n"), "", "?"},
      {Fault::Answer(500, "a\r\nb\x7f\x01"), "", refused(500, "a\\x0d\\x0ab\\x7f\\x01")},
      {Fault::Answer(500, std::string(3000, 'x')), "", refused(500, std::string(2048, 'x'))},
      {Fault::CutBody(5), "", curl},
      {Fault::CutBody(9, Framing::kChunked), "", curl},
      {Fault::CutBody(5, Framing::kLength, End::kReset), "", curl},
      {Fault::ResetAfterRequest(), "", curl},
      {nothing, "", curl},
      {noHead, "", none, 1, 0},
      {Fault::Answer(200, most), most, any},
      {Fault::Answer(200, most + "x"), "", curl, 1, 23},
      {Fault::Endless(), "", curl, 1, 23},
      {Fault::Endless(Framing::kUntilClose), "", curl, 1, 23},
      {redirect(inClear + "/x"), "", curl},
      {redirect("file:///etc/hostname"), "", curl},
      {redirect("https://identity.kivo.example/elsewhere"), "arrived", any, 2},
      {redirect("/device/api/test", 5), "arrived", any, 6},
      {redirect("/device/api/test", -1), "", curl, 6},
      {noFault, "", "?", 0, -1, inClear},
      {noFault, "", "?", 0, -1, "file:///etc"},
      {noFault, "", "?", 0, -1, "127.0.0.1"},
      {noFault, "", "?", 0, -1, ""}};
  for (const auto& row : rows)
    for (const bool get : {false, true}) {
      SCOPED_TRACE(std::to_string(&row - rows) + (get ? " GET: " : " POST: ") + row.log);
      FakePlatform device;
      device.MustNotLog("canary");
      Cloud cloud;
      cloud.AnswerAll(200, "arrived");
      if (row.requests != 0) cloud->QueueFault("*", row.fault);
      KivoRequest request = Secret(get);
      request.host = row.host;
      if (row.host == "file:///etc") request.path = "hostname";
      const Answer answer = request.Send();
      EXPECT_EQ(row.log.empty() ? 99 : KIVO_ERR_SEND, answer.code) << "success leaves the slot alone";
      EXPECT_EQ(row.body, answer.body);
      EXPECT_EQ(row.log.empty(), answer.hasBody);
      EXPECT_TRUE(row.curlCode == -1 || row.curlCode == answer.curlCode) << answer.curlCode;
      EXPECT_TRUE(!row.fault.status || row.requests != 1 || answer.curlCode != 0 || answer.status == *row.fault.status);
      EXPECT_TRUE(!row.log.empty() || device.Lines().empty());
      if (row.log.size() > 1) {
        EXPECT_THAT(device.LastLine(),
                    testing::StartsWith("kivo_https_req_send " + LoggedUrl() + (get ? "?lu_sn=" : ",")));
        EXPECT_THAT(device.LastLine(),
                    testing::EndsWith(", " + row.log + (row.log == curl ? CurlError(answer.curlCode) : "")));
        EXPECT_EQ(row.log == curl, answer.curlCode != 0);
      }
      EXPECT_EQ(row.requests, cloud.Requests().size());
      EXPECT_EQ("", cloud->PlainHttpReceived());
      EXPECT_TRUE(cloud->WaitIdle());
      EXPECT_LT(cloud->BytesSent(), kMost + (8u << 20)) << "the transfer went on";
    }
}

}  // namespace
