// The reader of the deserialization walk over a parsed XML document: it reads
// the forms the SOAP serialization visitor writes. A value is an element
// named after its property; data objects and faults are elements whose child
// elements are their properties; the values of an array field are repeated
// elements of the field's name, an array held as an any value is one element
// whose children are the items; "xsi:type" names an element's actual type;
// primitive values are element text. Elements marked nil are never seen.
//
// The document belongs to the caller and outlives the reader.
#pragma once

#include "fundix/xml/node.h"
#include "fundix/xml/xmlParserPool.h"
#include "morvik/deserializeVisitor.h"

namespace Morvik {

class SoapDeserializationVistor : public virtual DeserializationVistor {
public:
   // A new root-level read of start with the expected type (null: any); the
   // version and the wrapped-fault flag stay.
   virtual void Reset(Fundix::Xml::ElementNode* start, Type* expectedType) = 0;
};

// Stores a new reader of start into out. version null: the version comes
// from start's "xmlns" (and "versionId") attributes, and an unusable one
// throws InvalidArgumentException. expectedType null: any. wrappedFaults: a
// fault at the root comes as a "fault" and a "localizedMessage" child
// (method responses and requests) rather than as the fault's own element
// (fault details).
void CreateSoapDeserializationVistor(Version* version, Fundix::Xml::ElementNode* start,
                                     Fundix::Ref<SoapDeserializationVistor>& out,
                                     Type* expectedType, bool wrappedFaults);

// The process-wide pool of XML parsers for SOAP fault bodies and other host
// documents; made on first use and never released (no reference added).
// Its parsers bound one text at "morvik/soapStubAdapter/maxTextBytes", read
// when the pool is made.
Fundix::Xml::XMLParserPool* GetSoapParserPool();

}  // namespace Morvik
