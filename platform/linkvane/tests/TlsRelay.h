#pragma once

// A man in the middle for tests: ends the client's TLS with a certificate of its own, opens a
// TLS connection of its own to the real recorder, and copies the clear bytes both ways.

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "linkvane/wire/Tls.h"

class TlsRelay {
 public:
  explicit TlsRelay(uint16_t targetPort)
      : m_serverCtx(asio::ssl::context::tls_server),
        m_clientCtx(asio::ssl::context::tls_client),
        m_acceptor(m_io, {asio::ip::make_address("127.0.0.1"), 0}),
        m_target(targetPort) {
    linkvane::wire::TlsIdentity identity;
    m_ready = linkvane::wire::Tls_GenerateSelfSigned("relay", identity) &&
              linkvane::wire::Tls_ConfigureServer(m_serverCtx, identity);
    m_fingerprint = linkvane::wire::Tls_FingerprintOfPem(identity.certificatePem);
    linkvane::wire::Tls_ConfigureClient(m_clientCtx);
    Accept();
    m_thread = std::thread([this] { m_io.run(); });
  }
  ~TlsRelay() {
    m_io.stop();
    m_thread.join();
  }
  TlsRelay(const TlsRelay&) = delete;
  TlsRelay& operator=(const TlsRelay&) = delete;

  bool Ready() const { return m_ready; }
  uint16_t Port() const { return m_acceptor.local_endpoint().port(); }
  const std::string& Fingerprint() const { return m_fingerprint; }
  // Clear bytes it read from the client: it sees the login and all traffic.
  size_t BytesFromClient() const { return m_fromClient.load(); }

 private:
  using Stream = asio::ssl::stream<asio::ip::tcp::socket>;
  struct Pair {
    Pair(asio::io_context& io, asio::ssl::context& server, asio::ssl::context& client)
        : down(asio::ip::tcp::socket(io), server), up(asio::ip::tcp::socket(io), client) {}
    Stream down, up;
    char fromDown[16384], fromUp[16384];
  };

  void Accept() {
    auto pair = std::make_shared<Pair>(m_io, m_serverCtx, m_clientCtx);
    m_acceptor.async_accept(pair->down.lowest_layer(), [this, pair](const asio::error_code& ec) {
      if (ec) return;
      Accept();
      pair->down.async_handshake(asio::ssl::stream_base::server, [this, pair](const asio::error_code& e) {
        if (e) return;
        asio::error_code c;
        pair->up.lowest_layer().connect({asio::ip::make_address("127.0.0.1"), m_target}, c);
        if (c) return;
        pair->up.async_handshake(asio::ssl::stream_base::client, [this, pair](const asio::error_code& h) {
          if (h) return;
          Pump(pair, pair->down, pair->up, pair->fromDown, true);
          Pump(pair, pair->up, pair->down, pair->fromUp, false);
        });
      });
    });
  }

  void Pump(std::shared_ptr<Pair> pair, Stream& from, Stream& to, char* buffer, bool fromClient) {
    from.async_read_some(asio::buffer(buffer, sizeof(Pair::fromDown)),
                         [this, pair, &from, &to, buffer, fromClient](const asio::error_code& ec, size_t n) {
                           if (ec) {
                             asio::error_code ignored;
                             to.lowest_layer().close(ignored);
                             return;
                           }
                           if (fromClient) m_fromClient += n;
                           asio::async_write(to, asio::buffer(buffer, n),
                                             [this, pair, &from, &to, buffer, fromClient](const asio::error_code& e, size_t) {
                                               if (!e) Pump(pair, from, to, buffer, fromClient);
                                             });
                         });
  }

  asio::io_context m_io;
  asio::ssl::context m_serverCtx, m_clientCtx;
  asio::ip::tcp::acceptor m_acceptor;
  uint16_t m_target;
  bool m_ready = false;
  std::string m_fingerprint;
  std::atomic<size_t> m_fromClient{0};
  std::thread m_thread;
};
