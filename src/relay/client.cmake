# The outbound side: forward() and the shared client httpc.
jr_library(relay_client
  SOURCES
    forward.cc
    httpc.cc
    httpc_conn.cc
    httpc_gzip.cc
    httpc_h1.cc
    httpc_h2.cc
    httpc_h2_conn.cc
    httpc_h2_request.cc
    httpc_redirect.cc
    httpc_request.cc
    httpc_response_parser.cc
    httpc_tls.cc
    httpc_watch.cc
  DEPS jr_http jr_url jr_text Boost::boost OpenSSL::SSL ZLIB::ZLIB PkgConfig::NGHTTP2
    PkgConfig::IDN2 Threads::Threads)
