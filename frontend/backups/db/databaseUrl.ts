// The connection string under which the host registers the migrations.
export const databaseUrl = "sqlite:qsdbnew.sqlite";
