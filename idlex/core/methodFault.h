// The two roots of the fault tree, written by hand: their by-index accessors
// differ from what the generator emits for every other fault. The generated
// core header (idlex/core/types.h) includes this file between the dynamic
// data types they stand on and the core faults that derive from them;
// include that header, not this one.
//
// A fault is a data object that is thrown. Every fault class X has a nested
// X::Exception that carries one reference to a fault of class X, whose
// message is the fault's type name, and that derives from the exception of
// X's base fault, so a handler catches the faults of its class and of every
// class derived from it. Copies of an exception share their fault; copies of
// a fault (Clone) are deep.

namespace Morvik {

class LocalizableMessage;

// The descriptors of the two roots; their name records are the runtime's
// (morvik/typeInfo.h).
extern const DataTypeDescriptor gIdlexMethodFaultDescriptor;
extern const DataTypeDescriptor gIdlexRuntimeFaultDescriptor;

// "idlex.MethodFault": the root of every fault.
class MethodFault : public DynamicData {
public:
   class Exception : public Fundix::Exception {
   public:
      // Carries fault (not null) with one reference of its own; the message
      // is the name of the fault's type.
      explicit Exception(MethodFault* fault);
      // Carries a new default fault.
      Exception();
      Exception(const Exception& other) = default;
      Exception& operator=(const Exception&) = delete;
      ~Exception() override;

      // The carried fault; no reference added.
      MethodFault* GetFault() const { return _fault.Get(); }
      // A heap copy carrying the same fault; the caller deletes it.
      Exception* Clone() const override { return new Exception(*this); }
      [[noreturn]] void Throw() const override { throw Exception(*this); }

   protected:
      Fundix::Ref<MethodFault> _fault;
   };

   MethodFault();
   // Deep: the cause and the message array are cloned.
   MethodFault(const MethodFault& other);
   MethodFault& operator=(const MethodFault&) = delete;
   ~MethodFault() override;

   // The cause, no reference added; null when there is none.
   MethodFault* GetFaultCause() const { return _faultCause.Get(); }
   void SetFaultCause(MethodFault* faultCause) { _faultCause = faultCause; }
   // The messages; an empty array is made on the first read.
   DataArray<LocalizableMessage>* GetFaultMessage() const;
   // With null, the array already there is emptied and stays.
   void SetFaultMessage(DataArray<LocalizableMessage>* faultMessage);

   Type* GetType() const override;
   size_t GetMemSize(const SizeFn& sizeFn) const override;
   Any* Clone() const override;
   // A non-null value that is no fault throws TypeMismatchException.
   bool IsEqual(const Any* obj, bool ignoreUnset) const override;
   DataObjectType* GetDataType() const override;
   // Throws the exception of this fault's own class, carrying this fault.
   [[noreturn]] virtual void Throw();
   // The same exception on the heap; the caller deletes it or throws it.
   virtual Exception* NewException();

   // A diagnostic text of this process, not a property: no type object,
   // comparison by property or serialization of a property sees it.
   std::string message;

private:
   friend class MethodFaultCallbacks;

   Fundix::Ref<MethodFault> _faultCause;
   mutable Fundix::AtomicRef<DataArray<LocalizableMessage>> _faultMessage;
};

// "idlex.RuntimeFault": the faults a call may raise whatever it declares.
// No properties of its own.
class RuntimeFault : public MethodFault {
public:
   class Exception : public MethodFault::Exception {
   public:
      explicit Exception(RuntimeFault* fault);
      Exception();
      Exception(const Exception& other) = default;
      Exception& operator=(const Exception&) = delete;
      ~Exception() override;

      RuntimeFault* GetFault() const;
      Exception* Clone() const override { return new Exception(*this); }
      [[noreturn]] void Throw() const override { throw Exception(*this); }
   };

   RuntimeFault();
   RuntimeFault(const RuntimeFault& other);
   RuntimeFault& operator=(const RuntimeFault&) = delete;
   ~RuntimeFault() override;

   Type* GetType() const override;
   size_t GetMemSize(const SizeFn& sizeFn) const override;
   Any* Clone() const override;
   bool IsEqual(const Any* obj, bool ignoreUnset) const override;
   DataObjectType* GetDataType() const override;
   [[noreturn]] void Throw() override;
   Exception* NewException() override;
};

}  // namespace Morvik
