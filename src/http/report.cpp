#include "http/report.h"

#include <string>

#include "http/download.h"
#include "http/service_host.h"
#include "http/url.h"

namespace kuvaro {

void ReportError(const char* name, std::int32_t code, const RequestContext* context) {
    std::string url = ServiceOrigin(ServiceHost()) + "/1/report/err.cgi";
    url += '?';
    url += name;
    char codeText[32];
    ::wsprintfA(codeText, "-err=%d", static_cast<int>(code));
    url += codeText;

    // Fire and forget: the answer and the result tell the caller nothing.
    RequestContext ways;
    if (context) {
        ways.routes = context->routes;
        ways.signIn = context->signIn;
    }
    std::string answer;
    DownloadToString(url.c_str(), answer, nullptr, &ways);
}

}  // namespace kuvaro
