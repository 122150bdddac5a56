// The page of one host with error codes: its name, version, scan time and
// number of codes, then a description of each described code under an
// anchor named after the code, which the summary's marks link to.
#include "fundix/main/assert.h"
#include "fundix/main/printFormatter.h"
#include "trevalo/pageText.h"
#include "trevalo/reportWriter.h"

namespace Trevalo {

std::string ReportWriter::WriteHostPage(const HostResult& result) {
   auto pageName = _pageNames.find(result.host.Get());
   FUNDIX_ASSERT(pageName != _pageNames.end());

   const std::string fileName = pageName->second + kHostPageSuffix;
   std::unique_ptr<PageFile> page = CreatePage(fileName);
   WriteHostHead(result, page->GetWriter());
   WriteHostBody(result, page->GetWriter());
   page->Commit();
   return fileName;
}

void ReportWriter::WriteHostHead(const HostResult& result, Fundix::Writer* page) {
   WritePageHead(page, GetMessage("Title") + "-" + PageTextOf(result.host->name), kHostStyleSheet);
}

void ReportWriter::WriteHostBody(const HostResult& result, Fundix::Writer* page) {
   const std::string name = PageTextOf(result.host->name);

   PutText(page, "<body>\n");
   PutText(page, "\t<div id=\"main\">\n");
   PutText(page, "\t\t<div id=\"header\">\n");
   Fundix::Print1(page, "\t\t\t<h1>%1</h1>\n", GetMessage("Title"));
   Fundix::Print2(page, "\t\t\t<h2>%1:%2</h2>\n", GetMessage("ResultsHeader"), name);
   PutText(page, "\t\t</div>\n");
   PutText(page, "\t\t<div id=\"body\">\n");
   PutText(page, "\t\t\t<div id=\"intro\">\n");
   Fundix::Print1(page, "%1\n", GetMessage("HostSummary"));
   PutText(page, "\t\t\t</div>\n");
   PutText(page, "\t\t\t<div id=\"summary\">\n");
   Fundix::Print1(page, "\t\t\t\t<span id=\"summaryTitle\">%1</span>\n",
                  GetMessage("SummaryTitle"));
   PutText(page, "\t\t\t\t<table>\n");
   PutText(page, "\t\t\t\t\t<tbody>\n");
   PutText(page, "\t\t\t\t\t\t<tr>\n");
   Fundix::Print1(page, "\t\t\t\t\t\t\t<td class=\"tblLabel\">%1:</td>", GetMessage("ScanHeader"));
   Fundix::Print1(page, "\t\t\t\t\t\t\t<td class=\"tblData\">%1</td>",
                  result.scanTime.ToDisplayString());
   PutText(page, "\t\t\t\t\t\t</tr>\n");
   PutText(page, "\t\t\t\t\t\t<tr>\n");
   Fundix::Print1(page, "\t\t\t\t\t\t\t<td class=\"tblLabel\">%1:</td>\n",
                  GetMessage("Host.label"));
   Fundix::Print1(page, "\t\t\t\t\t\t\t<td class=\"tblData\">%1</td>\n", name);
   PutText(page, "\t\t\t\t\t\t</tr>\n");
   PutText(page, "\t\t\t\t\t\t<tr>\n");
   Fundix::Print1(page, "\t\t\t\t\t\t\t<td class=\"tblLabel\">%1:</td>\n",
                  GetMessage("Host.Version"));
   Fundix::Print1(page, "\t\t\t\t\t\t\t<td class=\"tblData\">%1</td>\n",
                  PageTextOf(result.host->productFullName));
   PutText(page, "\t\t\t\t\t\t</tr>\n");
   PutText(page, "\t\t\t\t\t\t<tr>\n");
   Fundix::Print1(page, "\t\t\t\t\t\t\t<td class=\"tblLabel\">%1:</td>\n",
                  GetMessage("Error.label"));
   // Every code counts here, also those the catalogue does not describe;
   // "+" when there were more than were counted.
   Fundix::Print2(page, "\t\t\t\t\t\t\t<td class=\"tblData\">%1%2</td>\n",
                  result.errorCodes.Count(), result.errorCodes.moreUndescribed ? "+" : "");
   PutText(page, "\t\t\t\t\t\t</tr>\n");
   PutText(page, "\t\t\t\t\t</tbody>\n");
   PutText(page, "\t\t\t\t</table>\n");
   PutText(page, "\t\t\t</div>\n");
   PutText(page, "\t\t\t<div id=\"content\">");

   // The described codes (1 to N), ascending: the set holds only those.
   for (int32_t code : result.errorCodes.described) {
      std::string key = ErrorKey(code);
      PutText(page, "\t\t\t\t<hr class=\"hide\">\n");
      PutText(page, "\t\t\t\t<div class=\"errorDescription\">\n");
      Fundix::Print1(page, "\t\t\t\t\t<a name=\"%1\"></a>\n", code);
      Fundix::Print1(page, "\t\t\t\t\t<h4>%1</h4>\n", GetErrorLabel(key));
      Fundix::Print1(page, "\t\t\t\t\t<p>%1</p>\n", GetErrorSummary(key));
      Fundix::Print1(page, "\t\t\t\t\t<p>%1: ", GetMessage("Error.detailsLink"));
      Fundix::Print1(page, "<a href=\"%1\" target=\"_blank\">%1</a></p>\n",
                     GetErrorSupportUrl(key));
      PutText(page, "\t\t\t\t\t<hr>\n");
      PutText(page, "\t\t\t\t</div>\n");
      PutText(page, "\t\t\t\t<!-------------------------------------------------------->\n");
   }

   PutText(page, "\t\t\t</div>\n");
   PutText(page, "\t\t</div>\n");
   PutText(page, "\t\t<hr class=\"hide\">\n");
   PutText(page, "\t\t<div id=\"footer\">\n");
   Fundix::Print1(page, "\t\t\t<p>&copy; %1</p>", GetMessage("Copyright"));
   PutText(page, "\t\t</div>\n");
   PutText(page, "\t</div>\n");
   PutText(page, "&nbsp;\n");
   PutText(page, "</body>\n");
   PutText(page, "</html>\n");
}

}  // namespace Trevalo
