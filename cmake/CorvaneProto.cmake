# corvane_proto_library(<target> PROTO_ROOT <dir> PROTOS <files...>)
# Generates C++ messages and gRPC stubs at build time and wraps them in a static library.
function(corvane_proto_library target)
  cmake_parse_arguments(ARG "" "PROTO_ROOT" "PROTOS" ${ARGN})
  set(out_dir ${CMAKE_CURRENT_BINARY_DIR}/${target}_gen)
  file(MAKE_DIRECTORY ${out_dir})
  get_target_property(grpc_plugin gRPC::grpc_cpp_plugin LOCATION)
  set(sources)
  foreach(proto ${ARG_PROTOS})
    file(RELATIVE_PATH rel ${ARG_PROTO_ROOT} ${proto})
    string(REGEX REPLACE "\\.proto$" "" stem ${rel})
    set(generated ${out_dir}/${stem}.pb.cc ${out_dir}/${stem}.pb.h
                  ${out_dir}/${stem}.grpc.pb.cc ${out_dir}/${stem}.grpc.pb.h)
    add_custom_command(
      OUTPUT ${generated}
      COMMAND protobuf::protoc
        --proto_path=${ARG_PROTO_ROOT} --cpp_out=${out_dir} --grpc_out=${out_dir}
        --plugin=protoc-gen-grpc=${grpc_plugin} ${proto}
      DEPENDS ${proto} protobuf::protoc
      COMMENT "Generating C++ from ${rel}")
    list(APPEND sources ${out_dir}/${stem}.pb.cc ${out_dir}/${stem}.grpc.pb.cc)
  endforeach()
  add_library(${target} STATIC ${sources})
  target_include_directories(${target} SYSTEM PUBLIC ${out_dir})
  target_link_libraries(${target} PUBLIC corvane_grpc)
endfunction()
