// Every HTTP provider of the catalogue through the real channel, against
// the one scripted HTTPS provider (tests/support/scripted_https.py) playing
// its published API: one row per answer, each with the request it must
// have sent. Also: the catalogue's own rules and the README's table.
#include <gtest/gtest.h>

#include <set>

#include "app/ddns/ddns_channel.h"
#include "app/ddns/ddns_provider.h"
#include "app/ddns/ddns_signing.h"
#include "tests/ddns/ddns_test_support.h"
#include "tests/support/scripted_https.h"

namespace zelmar {
namespace {

constexpr const char* kToken = "tok-3f9a7c1e55";

enum Expect { Updated, Same, Retry, Stop };
struct Row {
    const char* word;
    const char* hosts;
    const char* script;   // the provider's answers, in order
    Expect expect;
    const char* code;
    const char* request;  // a part of the requests sent ("" to skip)
    const char* aaaa = "";
    const char* zone = "";
};
void PrintTo(const Row& row, std::ostream* os) { *os << row.word << " " << row.script; }

// Cloudflare's envelope around a result.
#define CF(result) R"({"body": {"success": true, "errors": [], "result": )" result "}}"
#define HTTP(status, body) R"({"status": )" #status R"(, "body": )" body "}"

const Row kRows[] = {
    // dyndns2: an answer is checked against the names and address sent.
    {"dyndns2", "home.example.org,nas.example.org", R"([{"body": "good 192.0.2.7\ngood 192.0.2.7"}])", Updated,
     "good", R"("query": "hostname=home.example.org,nas.example.org&myip=192.0.2.7")"},
    {"dyndns2", "home.example.org,nas.example.org", R"([{"body": "good 192.0.2.7"}])", Retry, "incomplete", ""},
    {"dyndns2", "home.example.org", R"([{"body": "good 198.51.100.99"}])", Retry, "otheraddress", ""},
    {"dyndns2", "home.example.org", R"([{"body": "nochg 2001:DB8:0::7"}])", Same, "nochg", "", "2001:db8::7"},
    {"noip", "home.example.org", R"([{"body": "good 192.0.2.7"}])", Updated, "good",
     R"("authorization": "Basic emVsbWFyOnRvay0zZjlhN2MxZTU1")"},
    // Cloudflare: a numeric zone id is an id; success must show the address.
    {"cloudflare", "home.example.org",
     "[" CF(R"([{"id": 12345, "name": "example.org"}])") "," CF("[]") "," CF(R"({"id": "r1", "content": "192.0.2.7"})") "]",
     Updated, "success", R"("method": "POST", "path": "/zones/12345/dns_records")"},
    {"cloudflare", "home.example.org",
     "[" CF(R"([{"id": "z1"}])") "," CF(R"([{"id": "r1", "content": "192.0.2.1"}])") "," CF(
         R"({"id": "r1", "content": "192.0.2.1"})") "]",
     Retry, "otheraddress", R"("method": "PATCH", "path": "/zones/z1/dns_records/r1")"},
    {"cloudflare", "home.example.org",
     R"([{"body": {"success": true, "errors": [{"code": 1000, "message": "x"}], "result": [{"id": "z1"}]}}])", Stop,
     "failure", ""},
    // DuckDNS: the names without its domain, the token in the query.
    {"duckdns", "home.duckdns.org", R"([{"body": "OK"}])", Updated, "OK",
     R"("query": "domains=home&token=tok-3f9a7c1e55&ip=192.0.2.7")"},
    {"duckdns", "home.duckdns.org", R"([{"body": "KO"}])", Stop, "KO", ""},
    // dynv6 Update API.
    {"dynv6", "home.dynv6.net", R"([{"body": "addresses updated"}])", Updated, "addresses updated",
     R"("query": "zone=home.dynv6.net&token=tok-3f9a7c1e55&ipv4=192.0.2.7&ipv6=2001%3Adb8%3A%3A7")", "2001:db8::7"},
    {"dynv6", "home.dynv6.net", R"([{"body": "addresses unchanged"}])", Same, "addresses unchanged", ""},
    {"dynv6", "home.dynv6.net", "[" HTTP(401, R"("invalid authentication token")") "]", Stop, "HTTP 401", ""},
    {"dynv6", "home.dynv6.net", "[" HTTP(404, R"("zone not found")") "]", Stop, "HTTP 404", ""},
    {"dynv6", "home.dynv6.net", R"([{"body": "<html>maintenance</html>"}])", Retry, "unexpected", ""},
    // FreeDNS token interface.
    {"freedns", "home.example.org", R"([{"body": "Updated 1 host(s) home.example.org to 192.0.2.7 in 0.15 seconds"}])",
     Updated, "Updated", R"("path": "/u/tok-3f9a7c1e55/", "query": "address=192.0.2.7")"},
    {"freedns", "home.example.org",
     R"([{"body": "No IP change detected for home.example.org with IP 192.0.2.7, skipping update"}])", Same,
     "No IP change detected", ""},
    {"freedns", "home.example.org", R"([{"body": "Updated 1 host(s) home.example.org to 198.51.100.99 in 0.1 seconds"}])",
     Retry, "otheraddress", ""},
    {"freedns", "home.example.org", R"([{"body": "ERROR: Unable to locate this record"}])", Stop, "ERROR", ""},
    // Namecheap Dynamic DNS.
    {"namecheap", "home.example.org",
     R"([{"body": "<interface-response><IP>192.0.2.7</IP><ErrCount>0</ErrCount><errors /></interface-response>"}])",
     Updated, "done", R"("query": "host=home&domain=example.org&password=tok-3f9a7c1e55&ip=192.0.2.7")"},
    {"namecheap", "home.example.org",
     R"([{"body": "<interface-response><ErrCount>1</ErrCount><errors><Err1>Passwords do not match</Err1></errors></interface-response>"}])",
     Stop, "error", ""},
    {"namecheap", "home.example.org", R"([{"body": "<interface-response><IP>198.51.100.99</IP><ErrCount>0</ErrCount></interface-response>"}])",
     Retry, "otheraddress", ""},
    {"namecheap", "home.example.org", R"([{"body": "<html>Bad Gateway</html>"}])", Retry, "unexpected", ""},
    // Gandi LiveDNS.
    {"gandi", "home.example.org", "[" HTTP(201, R"({"message": "DNS Record Created"})") "]", Updated,
     "DNS Record Created", R"("method": "PUT", "path": "/domains/example.org/records/home/A")"},
    {"gandi", "example.org", "[" HTTP(201, R"({"message": "DNS Record Created"})") "]", Updated, "DNS Record Created",
     R"("path": "/domains/example.org/records/%40/A")"},
    {"gandi", "home.example.org", "[" HTTP(401, R"({"code": 401, "message": "Unauthorized"})") "]", Stop, "HTTP 401",
     ""},
    {"gandi", "home.example.org", "[" HTTP(403, R"({"code": 403, "message": "Access was denied"})") "]", Stop,
     "HTTP 403", ""},
    {"gandi", "home.example.org", "[" HTTP(200, R"({"message": "Zone updated"})") "]", Retry, "unexpected", ""},
    // GoDaddy.
    {"godaddy", "home.example.org", R"([{"status": 200, "body": ""}])", Updated, "updated",
     R"("authorization": "sso-key zelmar:tok-3f9a7c1e55")"},
    {"godaddy", "home.example.org", "[" HTTP(422, R"({"code": "INVALID_BODY", "message": "bad"})") "]", Stop,
     "HTTP 422", ""},
    {"godaddy", "home.example.org", "[" HTTP(429, R"({"code": "TOO_MANY_REQUESTS", "retryAfterSec": 30})") "]",
     Retry, "HTTP 429", ""},
    {"godaddy", "home.example.org", "[" HTTP(401, R"({"code": "UNABLE_TO_AUTHENTICATE"})") "]", Stop, "HTTP 401",
     ""},
    // DigitalOcean.
    {"digitalocean", "home.example.org",
     R"([{"body": {"domain_records": []}}, {"status": 201, "body": {"domain_record": {"id": 28448433, "data": "192.0.2.7"}}}])",
     Updated, "updated", R"("method": "POST", "path": "/v2/domains/example.org/records")"},
    {"digitalocean", "home.example.org", R"([{"body": {"domain_records": [{"id": 3352896, "data": "192.0.2.7"}]}}])",
     Same, "unchanged", R"("query": "type=A&name=home.example.org")"},
    {"digitalocean", "home.example.org",
     R"([{"body": {"domain_records": [{"id": 3352896, "data": "192.0.2.1"}]}}, {"body": {"domain_record": {"id": 3352896, "data": "192.0.2.7"}}}])",
     Updated, "updated", R"("method": "PATCH", "path": "/v2/domains/example.org/records/3352896")"},
    {"digitalocean", "home.example.org",
     R"([{"body": {"domain_records": [{"id": 1, "data": "192.0.2.1"}]}}, {"body": {"domain_record": {"id": 1, "data": "192.0.2.1"}}}])",
     Retry, "otheraddress", ""},
    {"digitalocean", "home.example.org", "[" HTTP(401, R"({"id": "unauthorized", "message": "Unable to authenticate you."})") "]",
     Stop, "HTTP 401", ""},
    // Porkbun.
    {"porkbun", "home.example.org",
     R"([{"body": {"status": "SUCCESS", "records": []}}, {"body": {"status": "SUCCESS", "id": 106926659}}])", Updated,
     "SUCCESS", R"("path": "/dns/create/example.org")"},
    {"porkbun", "home.example.org",
     R"([{"body": {"status": "SUCCESS", "records": [{"id": "1", "content": "192.0.2.1"}]}}, {"body": {"status": "SUCCESS"}}])",
     Updated, "SUCCESS", R"("path": "/dns/editByNameType/example.org/A/home")"},
    {"porkbun", "home.example.org", R"([{"body": {"status": "SUCCESS", "records": [{"id": "1", "content": "192.0.2.7"}]}}])",
     Same, "unchanged", R"(\"secretapikey\":\"tok-3f9a7c1e55\")"},
    {"porkbun", "home.example.org", R"j([{"body": {"status": "ERROR", "message": "Invalid API key. (002)"}}])j", Stop,
     "ERROR", ""},
    {"porkbun", "home.example.org", "[" HTTP(400, R"({"status": "ERROR", "message": "Domain is not opted in"})") "]",
     Stop, "HTTP 400", ""},
    // Vultr.
    {"vultr", "home.example.org",
     R"([{"body": {"records": [{"id": "cb67", "type": "A", "name": "home", "data": "192.0.2.1"}]}}, {"status": 204}])",
     Updated, "updated", R"("method": "PATCH", "path": "/v2/domains/example.org/records/cb67")"},
    {"vultr", "example.org",
     R"([{"body": {"records": [{"id": "x", "type": "A", "name": "home", "data": "192.0.2.1"}]}}, {"status": 201, "body": {"record": {"id": "n1", "data": "192.0.2.7"}}}])",
     Updated, "updated", R"(\"name\":\"\",\"ttl\":300,\"type\":\"A\")"},
    {"vultr", "home.example.org", R"([{"body": {"records": [{"id": "cb67", "type": "A", "name": "home", "data": "192.0.2.7"}]}}])",
     Same, "unchanged", ""},
    {"vultr", "home.example.org", "[" HTTP(401, R"({"error": "Invalid API token.", "status": 401})") "]", Stop,
     "HTTP 401", ""},
    // Linode.
    {"linode", "home.example.org",
     R"([{"body": {"data": [{"id": 1234, "domain": "example.org"}], "page": 1}}, {"body": {"data": [{"id": 99, "type": "A", "name": "home", "target": "192.0.2.1"}]}},)"
     R"( {"body": {"id": 99, "target": "192.0.2.7"}}])",
     Updated, "updated", R"("method": "PUT", "path": "/v4/domains/1234/records/99")"},
    {"linode", "home.example.org", R"([{"body": {"data": [{"id": 1, "domain": "example.net"}]}}])", Stop, "nodomain",
     ""},
    {"linode", "home.example.org",
     R"([{"body": {"data": [{"id": 1, "domain": "example.org"}]}}, {"body": {"data": []}}, {"body": {"id": 5, "target": "192.0.2.1"}}])",
     Retry, "otheraddress", R"("method": "POST", "path": "/v4/domains/1/records")"},
    {"linode", "home.example.org", "[" HTTP(401, R"({"errors": [{"reason": "Invalid Token"}]})") "]", Stop,
     "HTTP 401", ""},
    // Name.com.
    {"namecom", "home.example.org",
     R"([{"body": {}}, {"body": {"id": 12345, "host": "home", "type": "A", "answer": "192.0.2.7"}}])", Updated,
     "updated", R"("authorization": "Basic emVsbWFyOnRvay0zZjlhN2MxZTU1")"},
    {"namecom", "home.example.org",
     R"([{"body": {"records": [{"id": 7, "host": "home", "type": "A", "answer": "192.0.2.1"}]}}, {"body": {"id": 7, "answer": "192.0.2.7"}}])",
     Updated, "updated", R"("method": "PUT", "path": "/v4/domains/example.org/records/7")"},
    {"namecom", "home.example.org", R"([{"body": {"records": [{"id": 7, "host": "home", "type": "A", "answer": "192.0.2.7"}]}}])",
     Same, "unchanged", ""},
    {"namecom", "home.example.org", "[" HTTP(401, R"({"message": "Unauthenticated"})") "]", Stop, "HTTP 401", ""},
    // DNSimple: the account from whoami, then its zone's records.
    {"dnsimple", "home.example.org",
     R"([{"body": {"data": {"user": null, "account": {"id": 1385}}}}, {"body": {"data": [{"id": 5, "content": "192.0.2.1"}]}},)"
     R"( {"body": {"data": {"id": 5, "content": "192.0.2.7"}}}])",
     Updated, "updated", R"("method": "PATCH", "path": "/v2/1385/zones/example.org/records/5")"},
    {"dnsimple", "home.example.org", R"([{"body": {"data": {"user": {"id": 1}, "account": null}}}])", Stop,
     "noaccount", ""},
    {"dnsimple", "home.example.org",
     R"([{"body": {"data": {"account": {"id": 7}}}}, {"body": {"data": []}}, {"status": 201, "body": {"data": {"id": 9, "content": "192.0.2.7"}}}])",
     Updated, "updated", R"("query": "name=home&type=A")"},
    {"dnsimple", "home.example.org", "[" HTTP(401, R"({"message": "Authentication failed"})") "]", Stop, "HTTP 401",
     ""},
    // Hetzner DNS: the zone's id by name, then its records.
    {"hetzner", "home.example.org",
     R"([{"body": {"zones": [{"id": "zA", "name": "example.org"}]}}, {"body": {"records": []}}, {"status": 201, "body": {"record": {"id": "r1", "value": "192.0.2.7"}}}])",
     Updated, "updated", R"("method": "POST", "path": "/records")"},
    {"hetzner", "home.example.org",
     R"([{"body": {"zones": [{"id": "zA", "name": "example.org"}]}}, {"body": {"records": [{"id": "r9", "type": "A", "name": "home", "value": "192.0.2.1"}]}}, {"body": {"record": {"value": "192.0.2.7"}}}])",
     Updated, "updated", R"("method": "PUT", "path": "/records/r9")"},
    {"hetzner", "home.example.org",
     R"([{"body": {"zones": [{"id": "zA", "name": "example.org"}]}}, {"body": {"records": [{"id": "r9", "type": "A", "name": "home", "value": "192.0.2.7"}]}}])",
     Same, "unchanged", R"("query": "zone_id=zA")"},
    {"hetzner", "home.example.org", R"([{"body": {"zones": [{"id": "zB", "name": "example.net"}]}}])", Stop, "nozone", ""},
    {"hetzner", "home.example.org", "[" HTTP(401, R"({"message": "Invalid authentication credentials"})") "]", Stop,
     "HTTP 401", R"("auth-api-token": "tok-3f9a7c1e55")"},
    // deSEC REST API: one bulk PUT, the sets answered as they now are.
    {"desecapi", "home.example.org", R"([{"body": [{"subname": "home", "type": "A", "records": ["192.0.2.7"]}]}])", Updated,
     "updated", R"(\"records\":[\"192.0.2.7\"],\"subname\":\"home\",\"ttl\":3600,\"type\":\"A\")"},
    {"desecapi", "home.example.org", R"([{"body": [{"subname": "home", "type": "A", "records": ["192.0.2.1"]}]}])", Retry,
     "otheraddress", R"("method": "PUT", "path": "/domains/example.org/rrsets/")"},
    {"desecapi", "home.example.org", "[" HTTP(429, R"({"detail": "Request was throttled."})") "]", Retry, "HTTP 429",
     R"("authorization": "Token tok-3f9a7c1e55")"},
    {"desecapi", "home.example.org", "[" HTTP(404, R"({"detail": "Not found."})") "]", Stop, "HTTP 404", ""},
    // NameSilo: a reply code, full names in the list, one record as an object.
    {"namesilo", "home.example.org",
     R"([{"body": {"reply": {"code": 300, "detail": "success", "resource_record": [{"record_id": "1a", "type": "A", "host": "home.example.org", "value": "192.0.2.1"}]}}},)"
     R"( {"body": {"reply": {"code": 300, "detail": "success", "record_id": "1b"}}}])",
     Updated, "updated",
     R"("path": "/dnsUpdateRecord", "query": "version=1&type=json&key=tok-3f9a7c1e55&domain=example.org&rrhost=home&rrvalue=192.0.2.7&rrttl=3600&rrid=1a")"},
    {"namesilo", "home.example.org",
     R"([{"body": {"reply": {"code": 300, "detail": "success", "resource_record": {"record_id": "1a", "type": "A", "host": "home.example.org", "value": "192.0.2.7"}}}}])",
     Same, "unchanged", ""},
    {"namesilo", "example.org",
     R"([{"body": {"reply": {"code": 300, "detail": "success"}}}, {"body": {"reply": {"code": 300, "detail": "success"}}}])",
     Updated, "updated", R"("path": "/dnsAddRecord", "query": "version=1&type=json&key=tok-3f9a7c1e55&domain=example.org&rrhost=&)"},
    {"namesilo", "home.example.org", R"([{"body": {"reply": {"code": 110, "detail": "Invalid API Key"}}}])", Stop,
     "refused", ""},
    // IONOS: the zone's id from the list, its records filtered by name.
    {"ionos", "home.example.org",
     R"([{"body": [{"id": "z-1", "name": "example.org"}]}, {"body": {"records": [{"id": "r-1", "content": "192.0.2.1"}]}}, {"body": {"id": "r-1", "content": "192.0.2.7"}}])",
     Updated, "updated", R"("method": "PUT", "path": "/zones/z-1/records/r-1")"},
    {"ionos", "home.example.org",
     R"([{"body": [{"id": "z-1", "name": "example.org"}]}, {"body": {"records": []}}, {"status": 201, "body": [{"id": "r-2", "content": "192.0.2.7"}]}])",
     Updated, "updated", R"("body": "[{\"content\":\"192.0.2.7\",\"disabled\":false,\"name\":\"home.example.org\")"},
    {"ionos", "home.example.org",
     R"([{"body": [{"id": "z-1", "name": "example.org"}]}, {"body": {"records": [{"id": "r-1", "content": "192.0.2.7"}]}}])",
     Same, "unchanged", R"("query": "recordName=home.example.org&recordType=A")"},
    {"ionos", "home.example.org", R"([{"body": [{"id": "z-9", "name": "example.net"}]}])", Stop, "nozone",
     R"("x-api-key": "tok-3f9a7c1e55")"},
    {"ionos", "home.example.org", "[" HTTP(401, R"([{"code": "UNAUTHORIZED", "message": "Missing or invalid API key."}])") "]",
     Stop, "HTTP 401", ""},
    // Scaleway: one PATCH of changes per name.
    {"scaleway", "home.example.org", R"([{"body": {"records": [{"data": "192.0.2.7", "name": "home", "type": "A", "ttl": 300}]}}])",
     Updated, "updated", R"("method": "PATCH", "path": "/dns-zones/example.org/records")"},
    {"scaleway", "example.org", R"([{"body": {"records": [{"data": "192.0.2.7", "name": "", "type": "A"}]}}])", Updated,
     "updated", R"(\"id_fields\":{\"name\":\"\",\"type\":\"A\"})"},
    {"scaleway", "home.example.org", R"([{"body": {"records": []}}])", Retry, "otheraddress",
     R"("x-auth-token": "tok-3f9a7c1e55")"},
    {"scaleway", "home.example.org", "[" HTTP(403, R"({"message": "insufficient permissions", "type": "permissions_denied"})") "]",
     Stop, "HTTP 403", ""},
    // Mythic Beasts: a replacement that adds and removes nothing changed nothing.
    {"mythicbeasts", "home.example.org", R"([{"body": {"records_added": 1, "records_removed": 1, "message": "1 records added"}}])",
     Updated, "updated", R"("method": "PUT", "path": "/zones/example.org/records/home/A")"},
    {"mythicbeasts", "example.org", R"([{"body": {"records_added": 0, "records_removed": 0}}])", Same, "unchanged",
     R"("path": "/zones/example.org/records/%40/A")"},
    {"mythicbeasts", "home.example.org", R"([{"body": {"message": "ok"}}])", Retry, "badjson",
     R"("authorization": "Basic emVsbWFyOnRvay0zZjlhN2MxZTU1")"},
    {"mythicbeasts", "home.example.org", "[" HTTP(400, R"({"error": "Invalid record"})") "]", Stop, "HTTP 400", ""},
    // Dynu API v2: the account's names, then a POST for one that differs.
    {"dynuapi", "home.dynu.net",
     R"([{"body": {"statusCode": 200, "domains": [{"id": 98765, "name": "home.dynu.net", "ipv4Address": "192.0.2.1"}]}}, {"body": {"statusCode": 200}}])",
     Updated, "updated", R"("method": "POST", "path": "/dns/98765")"},
    {"dynuapi", "home.dynu.net",
     R"([{"body": {"statusCode": 200, "domains": [{"id": 98765, "name": "home.dynu.net", "ipv4Address": "192.0.2.7"}]}}])",
     Same, "unchanged", R"("api-key": "tok-3f9a7c1e55")"},
    {"dynuapi", "home.dynu.net", R"([{"body": {"statusCode": 200, "domains": [{"id": 1, "name": "other.dynu.net"}]}}])", Stop,
     "nohost", ""},
    {"dynuapi", "home.dynu.net", "[" HTTP(401, R"({"statusCode": 401, "type": "Authentication Exception"})") "]", Stop,
     "HTTP 401", ""},
    // Route 53: one signed change batch; Throttling comes as a 400.
    {"route53", "home.example.org",
     R"([{"body": "<ChangeResourceRecordSetsResponse><ChangeInfo><Id>/change/C2682N5HXP0BZ4</Id><Status>PENDING</Status></ChangeInfo></ChangeResourceRecordSetsResponse>"}])",
     Updated, "PENDING",
     R"("authorization": "AWS4-HMAC-SHA256 Credential=zelmar/20270115/us-east-1/route53/aws4_request, SignedHeaders=content-type;host;x-amz-date, Signature=)",
     "", "Z0123456789ABC"},
    {"route53", "home.example.org",
     R"([{"body": "<ChangeResourceRecordSetsResponse><ChangeInfo><Status>INSYNC</Status></ChangeInfo></ChangeResourceRecordSetsResponse>"}])",
     Updated, "INSYNC", R"("path": "/2013-04-01/hostedzone/Z0123456789ABC/rrset")", "", "/hostedzone/Z0123456789ABC"},
    {"route53", "home.example.org",
     "[" HTTP(400, R"("<ErrorResponse><Error><Type>Sender</Type><Code>Throttling</Code><Message>Rate exceeded</Message></Error></ErrorResponse>")") "]",
     Retry, "Throttling", R"(<Name>home.example.org.</Name><Type>A</Type><TTL>300</TTL>)", "", "Z1"},
    {"route53", "home.example.org",
     "[" HTTP(400, R"("<ErrorResponse><Error><Code>InvalidChangeBatch</Code><Message>bad</Message></Error></ErrorResponse>")") "]",
     Stop, "HTTP 400", "", "", "Z1"},
    // A dyndns2 preset is the protocol at its own server.
    {"ipv64", "home.example.org", R"([{"body": "nochg 192.0.2.7"}])", Same, "nochg", R"("path": "/nic/update")"},
};

class ProviderApis : public ::testing::TestWithParam<Row> {
protected:
    static void SetUpTestSuite() {
        ca_ = new test::TestCa;
        provider_ = new test::ScriptedHttps(*ca_);
    }
    static void TearDownTestSuite() {
        delete provider_;
        delete ca_;
    }
    static test::TestCa* ca_;
    static test::ScriptedHttps* provider_;
};
test::TestCa* ProviderApis::ca_ = nullptr;
test::ScriptedHttps* ProviderApis::provider_ = nullptr;

TEST_P(ProviderApis, EachAnswerOfTheApiIsReadAsItsDocumentationSays) {
    const Row& row = GetParam();
    if (!ca_->ok || !provider_->up()) GTEST_SKIP() << "no test CA or scripted provider";
    DdnsEntry e;
    e.name = "t";
    ASSERT_TRUE(ParseDdnsProtocol(row.word, e.protocol));
    for (std::string hosts = row.hosts; !hosts.empty();) {
        const std::size_t comma = hosts.find(',');
        e.hosts.push_back(hosts.substr(0, comma));
        hosts = comma == std::string::npos ? "" : hosts.substr(comma + 1);
    }
    e.server = provider_->url();
    e.login = "zelmar";
    e.secret = kToken;
    e.caFile = ca_->pem();
    e.wantAAAA = *row.aaaa != 0;
    e.zone = row.zone;
    provider_->Script(row.script);

    DdnsChannel channel(e, CheckDdnsEntry(e), "fingerprint", 5);
    const RefreshSnapshot snapshot = test::SnapshotWith("192.0.2.7", row.aaaa);
    ASSERT_TRUE(channel.Due(snapshot, {}));
    test::LineReporter reporter;
    const DeliveryResult r = channel.Deliver(snapshot, reporter);
    const DeliveryOutcome outcome[] = {DeliveryOutcome::Delivered, DeliveryOutcome::NothingToDo,
                                       DeliveryOutcome::Failed, DeliveryOutcome::FailedPermanently};
    EXPECT_EQ(r.code, row.code) << r.serverReply;
    EXPECT_EQ(r.outcome, outcome[row.expect]) << r.serverReply;
    const std::string requests = provider_->Requests();
    EXPECT_NE(requests.find(row.request), std::string::npos) << requests;
    ASSERT_EQ(reporter.lines.size(), 1u);
    EXPECT_EQ(reporter.lines[0].find(kToken), std::string::npos) << reporter.lines[0];
}

INSTANTIATE_TEST_SUITE_P(Api, ProviderApis, ::testing::ValuesIn(kRows),
                         [](const auto& info) { return std::string(info.param.word) + std::to_string(info.index); });

// Every provider with its own API has rows above; the presets are dyndns2
// under another name and server, and rfc2136 has its real peers.
TEST(DdnsCatalogue, EveryProviderIsTestedAndEveryPresetIsAnHttpsDyndns2Server) {
    std::set<std::string> tested;
    for (const Row& row : kRows) tested.insert(row.word);
    std::set<std::string> words;
    for (const DdnsProvider* p : DdnsProviders()) {
        EXPECT_TRUE(words.insert(p->word).second) << "two providers answer to " << p->word;
        if (p->deliver == ProviderOf(DdnsProtocol::Dyndns2).deliver) {
            EXPECT_EQ(std::string(p->server).rfind("https://", 0), 0u) << p->word;
        } else if (p->deliver != ProviderOf(DdnsProtocol::Rfc2136).deliver) {
            EXPECT_TRUE(tested.count(p->word)) << p->word << " has no test rows";
        }
    }
    EXPECT_GE(Dyndns2Presets().size(), 15u);
}

TEST(DdnsCatalogue, TheReadmeTableIsTheCatalogue) {
    const std::string readme = test::ReadFile(ZELMAR_README);
    const std::string begin = "<!-- providers: begin -->\n", end = "<!-- providers: end -->";
    const std::size_t from = readme.find(begin), to = readme.find(end);
    ASSERT_TRUE(from != std::string::npos && to != std::string::npos);
    EXPECT_EQ(readme.substr(from + begin.size(), to - from - begin.size()), ProviderCatalogueMarkdown())
        << "replace the README's table with the catalogue above";
}

// The signature of AWS's published example request (IAM ListUsers, the
// example key, 2015-08-30T12:36:00Z).
TEST(DdnsSigning, SignsAwssPublishedExampleAsItsDocumentationDoes) {
    SigV4Request r;
    r.method = "GET";
    r.query = "Action=ListUsers&Version=2010-05-08";
    r.headers = {{"content-type", "application/x-www-form-urlencoded; charset=utf-8"},
                 {"host", "iam.amazonaws.com"},
                 {"x-amz-date", "20150830T123600Z"}};
    EXPECT_EQ(SigV4Time(1440938160), "20150830T123600Z");
    EXPECT_EQ(SigV4Authorization(r, "AKIDEXAMPLE", "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY", "20150830T123600Z",
                                 "us-east-1", "iam"),
              "AWS4-HMAC-SHA256 Credential=AKIDEXAMPLE/20150830/us-east-1/iam/aws4_request, "
              "SignedHeaders=content-type;host;x-amz-date, "
              "Signature=5d672d79c15b13162d9279b0855cfba6789a8edb4c82c400e06b5924a6f2b5d7");
}

}  // namespace
}  // namespace zelmar
