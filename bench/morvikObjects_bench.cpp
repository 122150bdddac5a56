// Data objects worked through their type objects, against protobuf's
// reflection over a dynamic message: one record of six fields, one of them
// an array of 1,000 ints, looked up by type name, created and filled field
// by field, copied deeply and compared. The program prints, for each of the
// four, the object model's time over protobuf's (at most 2 is the aim).
#include <benchmark/benchmark.h>
#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/dynamic_message.h>
#include <google/protobuf/util/message_differencer.h>

#include <cstdio>
#include <memory>
#include <string>

#include "idlex/test/shapes/types.h"
#include "morvik/typeMap.h"
#include "recordingReporter.h"
#include "testing/morvik/testVersions.h"

namespace {

namespace pb = google::protobuf;
using Fundix::Ref;
using TrevaloTesting::Shapes::Record;

constexpr int kSamples = 1000;
const char kTypeName[] = "test.shapes.Record";

// The record as a protobuf message type, described in code.
struct ProtoRecord {
   pb::DescriptorPool pool;
   const pb::Descriptor* type = nullptr;
   std::unique_ptr<pb::DynamicMessageFactory> factory;
   const pb::FieldDescriptor* fields[6] = {};

   ProtoRecord() {
      pb::FileDescriptorProto file;
      file.set_name("record.proto");
      file.set_package("test.shapes");
      file.set_syntax("proto3");
      pb::DescriptorProto* message = file.add_message_type();
      message->set_name("Record");
      struct Field {
         const char* name;
         pb::FieldDescriptorProto::Type type;
         bool repeated;
      };
      const Field table[] = {
         {"name", pb::FieldDescriptorProto::TYPE_STRING, false},
         {"id", pb::FieldDescriptorProto::TYPE_INT64, false},
         {"count", pb::FieldDescriptorProto::TYPE_INT32, false},
         {"ratio", pb::FieldDescriptorProto::TYPE_DOUBLE, false},
         {"enabled", pb::FieldDescriptorProto::TYPE_BOOL, false},
         {"samples", pb::FieldDescriptorProto::TYPE_INT32, true},
      };
      int number = 1;
      for (const Field& f : table) {
         pb::FieldDescriptorProto* field = message->add_field();
         field->set_name(f.name);
         field->set_number(number++);
         field->set_type(f.type);
         field->set_label(f.repeated ? pb::FieldDescriptorProto::LABEL_REPEATED
                                     : pb::FieldDescriptorProto::LABEL_OPTIONAL);
      }
      pool.BuildFile(file);
      type = pool.FindMessageTypeByName(kTypeName);
      factory = std::make_unique<pb::DynamicMessageFactory>(&pool);
      for (int i = 0; i < 6; i++) fields[i] = type->field(i);
   }

   std::unique_ptr<pb::Message> Filled() const {
      std::unique_ptr<pb::Message> message(factory->GetPrototype(type)->New());
      const pb::Reflection* reflection = message->GetReflection();
      reflection->SetString(message.get(), fields[0], "esx-host-17.example.com");
      reflection->SetInt64(message.get(), fields[1], 1234567890123L);
      reflection->SetInt32(message.get(), fields[2], 42);
      reflection->SetDouble(message.get(), fields[3], 0.75);
      reflection->SetBool(message.get(), fields[4], true);
      for (int i = 0; i < kSamples; i++) {
         reflection->AddInt32(message.get(), fields[5], i);
      }
      return message;
   }
};

ProtoRecord& Proto() {
   static ProtoRecord* const record = new ProtoRecord();
   return *record;
}

// The record's type and properties, found once.
struct MorvikRecord {
   Morvik::DataObjectType* type = nullptr;
   Morvik::DataProperty* properties[6] = {};

   MorvikRecord() {
      TrevaloTesting::RegisterCoreTypes();
      Morvik::GetTypeMap()->AddType(Morvik::GetType<Record>());
      Morvik::FinalizeTypes();
      type = Morvik::Narrow<Morvik::DataObjectType>(Morvik::GetTypeMap()->GetType(kTypeName));
      const char* const names[] = {"name", "id", "count", "ratio", "enabled", "samples"};
      for (int i = 0; i < 6; i++) properties[i] = type->GetProperty(names[i]);
   }

   Ref<Morvik::DataObject> Filled() const {
      Ref<Morvik::DataObject> object;
      type->CreateInstance(object);
      properties[0]->SetString(object.Get(), "esx-host-17.example.com");
      properties[1]->SetLong(object.Get(), 1234567890123L);
      properties[2]->SetInt(object.Get(), 42);
      properties[3]->SetDouble(object.Get(), 0.75);
      properties[4]->SetBool(object.Get(), true);
      Ref<Morvik::Array<int>> samples = new Morvik::Array<int>();
      for (int i = 0; i < kSamples; i++) {
         samples->GetVector().push_back(i);
      }
      properties[5]->SetObject(object.Get(), samples.Get());
      return object;
   }
};

MorvikRecord& Morvik_() {
   static MorvikRecord* const record = new MorvikRecord();
   return *record;
}

void BM_MorvikLookup(benchmark::State& state) {
   Morvik_();
   Morvik::TypeMap* map = Morvik::GetTypeMap();
   const std::string name = kTypeName;
   for (auto _ : state) {
      benchmark::DoNotOptimize(map->GetType(name));
   }
}

void BM_ProtobufLookup(benchmark::State& state) {
   const pb::DescriptorPool& pool = Proto().pool;
   const std::string name = kTypeName;
   for (auto _ : state) {
      benchmark::DoNotOptimize(pool.FindMessageTypeByName(name));
   }
}

void BM_MorvikCreateAndSet(benchmark::State& state) {
   const MorvikRecord& record = Morvik_();
   for (auto _ : state) {
      benchmark::DoNotOptimize(record.Filled());
   }
}

void BM_ProtobufCreateAndSet(benchmark::State& state) {
   const ProtoRecord& record = Proto();
   for (auto _ : state) {
      benchmark::DoNotOptimize(record.Filled());
   }
}

void BM_MorvikClone(benchmark::State& state) {
   Ref<Morvik::DataObject> object = Morvik_().Filled();
   for (auto _ : state) {
      Ref<Morvik::Any> copy = object->Clone();
      benchmark::DoNotOptimize(copy.Get());
   }
}

void BM_ProtobufCopyFrom(benchmark::State& state) {
   std::unique_ptr<pb::Message> message = Proto().Filled();
   const pb::Message* prototype = Proto().factory->GetPrototype(Proto().type);
   for (auto _ : state) {
      std::unique_ptr<pb::Message> copy(prototype->New());
      copy->CopyFrom(*message);
      benchmark::DoNotOptimize(copy.get());
   }
}

void BM_MorvikEquals(benchmark::State& state) {
   Ref<Morvik::DataObject> object = Morvik_().Filled();
   Ref<Morvik::Any> copy = object->Clone();
   for (auto _ : state) {
      benchmark::DoNotOptimize(object->IsEqual(copy.Get(), false));
   }
}

void BM_ProtobufEquals(benchmark::State& state) {
   std::unique_ptr<pb::Message> message = Proto().Filled();
   std::unique_ptr<pb::Message> copy(message->New());
   copy->CopyFrom(*message);
   for (auto _ : state) {
      benchmark::DoNotOptimize(pb::util::MessageDifferencer::Equals(*message, *copy));
   }
}

#define PAIR(morvik, protobuf)                 \
   BENCHMARK(morvik)->Repetitions(5);          \
   BENCHMARK(protobuf)->Repetitions(5)

PAIR(BM_MorvikLookup, BM_ProtobufLookup);
PAIR(BM_MorvikCreateAndSet, BM_ProtobufCreateAndSet);
PAIR(BM_MorvikClone, BM_ProtobufCopyFrom);
PAIR(BM_MorvikEquals, BM_ProtobufEquals);

}  // namespace

int main(int argc, char** argv) {
   TrevaloBench::RecordingReporter reporter;
   if (!TrevaloBench::RunInterleavedBenchmarks(argc, argv, reporter)) {
      return 1;
   }
   const struct {
      const char* what;
      const char* morvik;
      const char* protobuf;
   } pairs[] = {
      {"lookup by name", "BM_MorvikLookup/repeats:5", "BM_ProtobufLookup/repeats:5"},
      {"create and set reflectively", "BM_MorvikCreateAndSet/repeats:5",
       "BM_ProtobufCreateAndSet/repeats:5"},
      {"deep clone", "BM_MorvikClone/repeats:5", "BM_ProtobufCopyFrom/repeats:5"},
      {"equality", "BM_MorvikEquals/repeats:5", "BM_ProtobufEquals/repeats:5"},
   };
   for (const auto& pair : pairs) {
      double morvik = reporter.MedianReal(pair.morvik);
      double protobuf = reporter.MedianReal(pair.protobuf);
      if (morvik > 0 && protobuf > 0) {
         std::printf("%-28s morvik / protobuf = %.2f (%.1f ns / %.1f ns)\n", pair.what,
                     morvik / protobuf, morvik, protobuf);
      }
   }
   return 0;
}
