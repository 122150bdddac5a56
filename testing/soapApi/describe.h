// A readable text of any value of the object model, for tests that check
// what a reader built: every value with its type, so an int is told from a
// long and a subtype from its base.
//
//   null                                  null
//   boxed values                          int 5, string "a", boolean true,
//                                         idlex.DateTime 2024-01-02T03:04:05Z,
//                                         idlex.Binary AQID (base64),
//                                         soaptest.Color red
//   typed arrays                          int[] [1, 2], soaptest.Color[] [red]
//   references                            soaptest.Widget:w-1, with a server
//                                         identity soaptest.Widget:w-1@guid
//   data arrays                           soaptest.Item[] [<item>, null]
//   data objects and faults               soaptest.Item {key: string "k"}; the
//                                         set properties in order, a fault's
//                                         message first when it has one
#pragma once

#include <string>

#include "public/morvik/any.h"

namespace TrevaloTesting::SoapApi {

std::string DescribeValue(const Morvik::Any* value);

}  // namespace TrevaloTesting::SoapApi
