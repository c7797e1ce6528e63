// Proves protobuf and gRPC code generation from a .proto in the tree, and a real
// bidirectional stream over loopback.
#include <grpcpp/grpcpp.h>

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "corvane_probe.grpc.pb.h"

namespace {

using corvane::probe::v1::Echo;
using corvane::probe::v1::Ping;

class EchoService final : public Echo::Service {
  grpc::Status Chat(grpc::ServerContext*, grpc::ServerReaderWriter<Ping, Ping>* stream) override {
    Ping ping;
    // Read returns false once the client has finished writing, which is what ends the loop and
    // lets the call return its status.
    while (stream->Read(&ping)) {
      // The received message is reused for the answer, so every field but seq goes back unchanged.
      ping.set_seq(ping.seq() + 1);
      stream->Write(ping);
    }
    return grpc::Status::OK;
  }
};

TEST(GrpcTest, GeneratedMessagesRoundTripAndStreamEchoes) {
  Ping ping;
  ping.set_seq(7);
  ping.set_text("hello");
  std::string wire;
  ASSERT_TRUE(ping.SerializeToString(&wire));
  Ping back;
  ASSERT_TRUE(back.ParseFromString(wire));
  EXPECT_EQ(back.text(), "hello");
  EXPECT_EQ(back.body_case(), Ping::kText);

  EchoService service;
  int port = 0;
  grpc::ServerBuilder builder;
  // Port 0 lets the system choose a free one. The number is stored in port by BuildAndStart, and
  // it stays 0 if the address could not be bound.
  builder.AddListeningPort("127.0.0.1:0", grpc::InsecureServerCredentials(), &port);
  builder.RegisterService(&service);
  std::unique_ptr<grpc::Server> server = builder.BuildAndStart();
  ASSERT_NE(port, 0);

  auto channel = grpc::CreateChannel("127.0.0.1:" + std::to_string(port), grpc::InsecureChannelCredentials());
  auto stub = Echo::NewStub(channel);
  grpc::ClientContext context;
  auto stream = stub->Chat(&context);
  for (uint64_t i = 0; i < 3; ++i) {
    Ping out;
    out.set_seq(i * 10);
    // The length is needed because the first byte is NUL.
    out.set_blob(std::string("\x00\x01", 2));
    ASSERT_TRUE(stream->Write(out));
    Ping in;
    ASSERT_TRUE(stream->Read(&in));
    EXPECT_EQ(in.seq(), i * 10 + 1);
    EXPECT_EQ(in.blob(), std::string("\x00\x01", 2));
  }
  // This must come before Finish: the service waits in Read until the client's side is closed, and
  // Finish waits for the service.
  stream->WritesDone();
  EXPECT_TRUE(stream->Finish().ok());
  server->Shutdown();
}

}  // namespace
