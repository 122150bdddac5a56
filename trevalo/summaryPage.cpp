// The summary page: totals of the run and, when any host has error codes, a
// table of those hosts with one column per described code, each mark linking
// to the description on the host's page.
#include "fundix/http/httpUtil.h"
#include "fundix/main/printFormatter.h"
#include "fundix/system/dateTime.h"
#include "trevalo/pageText.h"
#include "trevalo/reportWriter.h"

namespace Trevalo {

namespace {

// The colon after the label is added here, so callers pass the label without one. Taking a
// FormatValue lets the same helper print the time string and the integer totals.
void WriteTotalsRow(Fundix::Writer* page, const std::string& label,
                    const Fundix::FormatValue& value) {
   PutText(page, "\t\t\t\t\t<tr>\n");
   Fundix::Print1(page, "\t\t\t\t\t\t<td class=\"tblLabel\">%1:</td>\n", label);
   Fundix::Print1(page, "\t\t\t\t\t\t<td class=\"tblData\">%1</td>\n", value);
   PutText(page, "\t\t\t\t\t</tr>\n");
}

}  // namespace

void ReportWriter::WriteSummaryHead(Fundix::Writer* page) {
   WritePageHead(page, GetMessage("Title"), kSummaryStyleSheet);
}

// Host pages are written from inside this method, one for each table row, so _hostResults and
// _hostsWithErrors have to be complete before it is called. It ends the html element, so nothing
// may follow it on the page.
void ReportWriter::WriteSummaryBody(Fundix::Writer* page) {
   // The report's time is when its body is begun, not a host's scan time.
   std::string now = Fundix::System::DateTime::LocalNow().ToDisplayString();

   PutText(page, "<body>\n");
   PutText(page, "<div id=\"main\">\n");
   PutText(page, "\t<div id=\"header\">\n");
   Fundix::Print1(page, "\t\t<h1>%1</h1>\n", GetMessage("Title"));
   Fundix::Print1(page, "\t\t<h2>%1</h2>\n", GetMessage("ResultsHeader"));
   PutText(page, "\t</div>\n");
   PutText(page, "\t<div id=\"body\">\n");
   PutText(page, "\t\t<div id=\"intro\">\n");
   // The same test decides further down whether the table is written, so the introduction and the
   // table agree.
   Fundix::Print1(page, "%1\n",
                  GetMessage(_hostsWithErrors != 0 ? "ResultsSummary" : "ResultsSummaryNoError"));
   PutText(page, "\t\t</div>\n");
   PutText(page, "\t\t<div id=\"summary\">\n");
   Fundix::Print1(page, "\t\t\t<span id=\"summaryTitle\">%1</span>\n", GetMessage("SummaryTitle"));
   PutText(page, "\t\t\t<table>\n");
   PutText(page, "\t\t\t\t<tbody>\n");
   WriteTotalsRow(page, GetMessage("ScanHeader"), now);
   WriteTotalsRow(page, GetMessage("TotalHosts"), _totalHosts);
   // Counts the results held, with or without error codes; the table below skips the error-free
   // ones of this same list.
   WriteTotalsRow(page, GetMessage("HostsScanned"), static_cast<uint64_t>(_hostResults.size()));
   WriteTotalsRow(page, GetMessage("HostsWithErrors"), _hostsWithErrors);
   PutText(page, "\t\t\t\t</tbody></table>\n");
   PutText(page, "\t\t</div>\n");

   // With a count of zero the whole block is skipped, and with it the only calls here that write
   // host pages.
   if (_hostsWithErrors != 0) {
      uint32_t errorTotal = GetErrorTotal();
      // The code columns' heading cells, once above and once below the rows.
      std::string headings;
      // Codes start at 1 and the total is included: a total of 3 gives columns 1, 2 and 3. The
      // cell loop of each row has to run over the same range, or marks would stand under the wrong
      // heading.
      for (uint32_t code = 1; code <= errorTotal; code++) {
         std::string key = ErrorKey(code);
         headings += "\t\t\t\t\t\t<th class=\"dataHeader\">\n";
         headings += Fundix::Format2("<a href=\"%1\" target=\"_blank\">%2</a></th>",
                                     GetErrorSupportUrl(key), GetErrorLabel(key));
      }

      PutText(page, "\t\t<div id=\"content\">\n");
      PutText(page, "\t\t\t<hr class=\"hide\">\n");
      Fundix::Print1(page, "\t\t\t<h3>%1</h3>\n", GetMessage("Error.label"));
      PutText(page, "\t\t\t<table>\n");
      PutText(page, "\t\t\t\t<thead>\n");
      PutText(page, "\t\t\t\t\t<tr>\n");
      Fundix::Print1(page, "\t\t\t\t\t\t<th>%1</th>\n", GetMessage("Host.label"));
      PutText(page, headings);
      PutText(page, "\t\t\t\t\t</tr>\n");
      PutText(page, "\t\t\t\t</thead>\n");
      PutText(page, "\t\t\t\t<tfoot>\n");
      PutText(page, "\t\t\t\t\t<tr>\n");
      PutText(page, "\t\t\t\t\t\t<th>Host</th>\n");
      PutText(page, headings);
      PutText(page, "\t\t\t\t\t</tr>\n");
      PutText(page, "\t\t\t\t</tfoot>\n");
      PutText(page, "\t\t\t\t<tbody>\n");

      // Counts rows written, not results looked at, so the shading still alternates when hosts are
      // skipped: of three results where the second has no errors, the first is odd and the third
      // even.
      uint32_t row = 1;
      for (const Fundix::Ref<HostResult>& result : _hostResults) {
         if (result->errorCodes.Empty()) {
            continue;
         }
         // An entry somebody put at the page's name costs that page only:
         // the row names the host without links and says so.
         std::string link;
         // The page is written before its row is begun, because the row needs to know whether it
         // can link. If WriteHostPage throws, link keeps its empty value, which the code below
         // reads as "no page". Another kind of exception is not caught here and would leave the
         // table half written.
         try {
            link = Fundix::Http::UrlEncodeSegment(WriteHostPage(*result));
         } catch (const RefusedEntryException& refused) {
            Fundix::Service::Log2(_logger.Get(), Fundix::Service::Level::Warning,
                                  "The page of host %1 could not be written: %2",
                                  result->host->name, refused.what());
         }
         Fundix::Print1(page, "\t\t\t\t\t<tr class=\"%1\">\n", row % 2 != 0 ? "odd" : "even");
         if (!link.empty()) {
            Fundix::Print2(page,
                           "\t\t\t\t\t\t<td class=\"hostname\"><a href=\"%1\" "
                           "target=\"_blank\">%2</a></td>\n",
                           link, PageTextOf(result->host->name));
         } else {
            Fundix::Print1(page,
                           "\t\t\t\t\t\t<td class=\"hostname\">%1 (its page could not be "
                           "written)</td>\n",
                           PageTextOf(result->host->name));
         }
         // Each code gets a cell even when the host lacks it, which keeps the columns aligned.
         for (uint32_t code = 1; code <= errorTotal; code++) {
            int32_t signedCode = static_cast<int32_t>(code);
            if (result->errorCodes.described.count(signedCode) == 0) {
               PutText(page, "\t\t\t\t\t\t<td class=\"data\">&nbsp;</td>\n");
            } else if (link.empty()) {
               // The host has this code but no page to point to, so the mark stays, without a
               // link.
               PutText(page, "\t\t\t\t\t\t<td class=\"data\">X</td>");
            } else {
               // The code itself is the fragment: link "a.html" and code 3 give "a.html#3", so the
               // host's page has to use the same number as its anchor.
               Fundix::Print2(page,
                              "\t\t\t\t\t\t<td class=\"data\"><a href=\"%1#%2\" "
                              "target=\"_blank\">X</a></td>",
                              link, signedCode);
            }
         }
         PutText(page, "\t\t\t\t\t</tr>\n");
         row++;
      }

      PutText(page, "\t\t\t\t</tbody>\n");
      PutText(page, "\t\t\t</table>\n");
      PutText(page, "\t\t\t<hr>\n");
      PutText(page, "\t\t\t</div>\n");
   }

   // Closes the div with id "body", opened before the introduction, whether or not the table was
   // written; the one after the footer closes "main".
   PutText(page, "\t\t</div>\n");
   PutText(page, "\t\t<div id=\"footer\">\n");
   Fundix::Print1(page, "\t\t\t<p>&copy; %1</p>\n", GetMessage("Copyright"));
   PutText(page, "\t\t</div>\n");
   PutText(page, "\t</div>\n");
   PutText(page, "&nbsp;\n");
   PutText(page, "</body>\n");
   PutText(page, "</html>\n");
}

}  // namespace Trevalo
