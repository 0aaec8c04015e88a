#pragma once
// The open connections to one database file. A worker borrows one for a statement
// and gives it back when the statement is done.
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "services/sql/connection.hpp"

namespace qs {

class ConnectionPool {
public:
    explicit ConnectionPool(std::vector<std::unique_ptr<Connection>> connections);

    class Lease {
    public:
        Lease(ConnectionPool& pool, std::unique_ptr<Connection> connection)
            : pool_(&pool), connection_(std::move(connection)) {}
        Lease(Lease&&) = default;
        ~Lease() {
            if (connection_) pool_->give_back(std::move(connection_));
        }
        Connection& operator*() const { return *connection_; }
        Connection* operator->() const { return connection_.get(); }

    private:
        ConnectionPool* pool_;
        std::unique_ptr<Connection> connection_;
    };

    // Waits until a connection is free.
    Lease borrow();

    // Held by statements that write (see run_statement).
    std::mutex& write_lock() { return write_lock_; }

private:
    void give_back(std::unique_ptr<Connection> connection);

    std::mutex mutex_;
    std::condition_variable freed_;
    std::vector<std::unique_ptr<Connection>> idle_;
    std::mutex write_lock_;
};

}  // namespace qs
