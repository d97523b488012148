-- Accounts, log-in sessions and the menu permissions of each role.

CREATE TABLE users (
    id ${ID},
    username TEXT NOT NULL UNIQUE,
    display_name TEXT NOT NULL,
    password_hash TEXT NOT NULL,
    role TEXT NOT NULL,
    enabled BOOLEAN NOT NULL,
    created_at BIGINT NOT NULL,
    updated_at BIGINT NOT NULL
);

-- Only a hash of each token is kept; the token itself exists only on the client.
CREATE TABLE auth_sessions (
    token_hash TEXT PRIMARY KEY,
    user_id BIGINT NOT NULL REFERENCES users (id) ON DELETE CASCADE,
    device_id TEXT NOT NULL,
    created_at BIGINT NOT NULL,
    last_used_at BIGINT NOT NULL,
    expires_at BIGINT NOT NULL
);
CREATE INDEX auth_sessions_user ON auth_sessions (user_id);
CREATE INDEX auth_sessions_expiry ON auth_sessions (expires_at);

-- Rows override the built-in defaults of a role; ids without a row use the default.
CREATE TABLE role_permissions (
    role TEXT NOT NULL,
    menu_id TEXT NOT NULL,
    allowed BOOLEAN NOT NULL,
    PRIMARY KEY (role, menu_id)
);
